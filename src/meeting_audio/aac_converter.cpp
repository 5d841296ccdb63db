/*
 * Runs one AAC conversion as a whole process: run_if_requested() recognises the flag, convert()
 * reads the words after it and calls the encoder, and the result becomes the exit code.
 * arguments() builds words that convert() accepts, so the two must change together.
 */
#include "meeting_audio/aac_converter.h"

#include <unistd.h>

#include <charconv>
#include <optional>

#include "common/log.h"
#include "meeting_audio/audio_codec.h"

namespace meeting_audio::aac_converter {
namespace {

// The whole text must be a number above zero: "32k", "+5", "", "0" and values beyond 64 bits all
// give none.
std::optional<int64_t> positive(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

int fail(const std::string& line) {
  common::write_err_line(line);
  return 1;
}

}  // namespace

std::vector<std::string> arguments(const std::filesystem::path& input, const std::filesystem::path& output) {
  return {"-f", "m4af", "-d", "aac", "-b", "32000", "-c", "1", input.string(), output.string()};
}

int convert(const std::vector<std::string>& words) {
  audio_codec::AacOptions options;
  std::vector<std::string> files;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-f" || w == "-d" || w == "-b" || w == "-c") {
      if (i + 1 >= words.size()) return fail("option " + w + " needs a value");
      // The next word is taken as the value whatever it is, so "-b -c" fails as an invalid bit
      // rate.
      const std::string& value = words[++i];
      if (w == "-f" && value != "m4af") return fail("unsupported file type: " + value);
      if (w == "-d" && value != "aac") return fail("unsupported data format: " + value);
      if (w == "-b") {
        auto rate = positive(value);
        if (!rate) return fail("invalid bit rate: " + value);
        options.bit_rate = *rate;
      }
      if (w == "-c") {
        auto channels = positive(value);
        // The range is checked on the 64-bit value, before the cast to int could change it.
        if (!channels || *channels > 2) return fail("invalid channel count: " + value);
        options.channels = static_cast<int>(*channels);
      }
      continue;
    }
    files.push_back(w);
  }
  // Any word that is not one of the four options lands in the list, so "-x in out" makes three and
  // is refused. Order decides the roles: input first, then output.
  if (files.size() != 2) return fail("expected an input file and an output file");
  auto st = audio_codec::encode_aac(files[0], files[1], options);
  if (!st) return fail(st.error().message);
  return 0;
}

void run_if_requested(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != CONVERTER_FLAG) return;
  // Since argc is at least 2 here, the range is valid and at worst empty, which convert() refuses.
  // The _exit that follows runs no exit handlers or static destructors.
  const std::vector<std::string> words(argv + 2, argv + argc);
  ::_exit(convert(words));
}

}  // namespace meeting_audio::aac_converter
