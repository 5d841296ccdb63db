// The leveling's pass over the files (libsndfile), in the media module; the
// arithmetic is audio_leveling.cpp's, compiled into the module as well.
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "meeting_audio/audio_leveling.h"
#include "meeting_audio/codes.h"

namespace meeting_audio::leveling {
namespace {

// Samples per read, independent of BLOCK_SAMPLES; a loudness block may begin in one chunk and end
// in a later one.
constexpr size_t CHUNK_SAMPLES = 16 * 1024;

// Drops sf_close's result, which is enough for a file that was only read; level_wav closes its
// finished output by hand to see that result.
struct SndfileClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

// With a null `file`, sf_strerror gives the text of the last failed sf_open, when there is no
// handle to ask.
common::Error wav_error(SNDFILE* file) { return common::Error(codes::WAV, sf_strerror(file)); }

common::Result<Sndfile> open_mono16(const std::filesystem::path& path, SF_INFO& info) {
  // sf_open expects a zeroed format field when it opens for reading.
  info = {};
  SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
  if (raw == nullptr) return wav_error(nullptr);
  Sndfile file(raw);
  if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    return common::Error(codes::UNEXPECTED_WAV_FORMAT, "unexpected WAV format");
  }
  return file;
}

common::Error stopped() { return common::Error(codes::STOPPED, "stopped"); }

// Reads the whole file in chunks, handing each on; a read error ends it.
// Answers false when `stop` ended it first.
template <typename Fn>
bool each_chunk(SNDFILE* file, std::vector<short>& buffer, const std::function<bool()>& stop, Fn&& fn) {
  for (;;) {
    // Asked before each read, so a stop takes effect after at most one more chunk; an empty `stop`
    // never ends the pass.
    if (stop && stop()) return false;
    const sf_count_t n = sf_read_short(file, buffer.data(), static_cast<sf_count_t>(buffer.size()));
    if (n <= 0) return true;
    fn(std::span<const short>(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

// Takes two passes, because the gains are computed from the loudness of the whole file. `output`
// must be another file than `input`, as opening it for writing empties it. A stop or an error
// leaves the partial output in place.
common::Status level_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::function<bool()>& stop) {
  std::vector<short> buffer(CHUNK_SAMPLES);

  // Block loudness.
  std::vector<float> rms;
  {
    SF_INFO info;
    auto in = open_mono16(input, info);
    if (!in) return in.take_error();
    double sum = 0.0;
    uint64_t filled = 0;
    const bool whole = each_chunk(in->get(), buffer, stop, [&](std::span<const short> chunk) {
      for (short s : chunk) {
        // Full scale maps to -1..1: a block of samples that are all 16384 gives 0.5 each, a mean
        // square of 0.25 and an RMS of 0.5.
        const double x = s / 32768.0;
        sum += x * x;
        if (++filled == BLOCK_SAMPLES) {
          rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(filled))));
          sum = 0.0;
          filled = 0;
        }
      }
    });
    if (!whole) return stopped();
    // The last, shorter block is divided by its own count, so its loudness isn't understated. An
    // empty file leaves `rms` empty.
    if (filled > 0) rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(filled))));
  }
  const std::vector<float> gains = block_gains(rms);

  // The leveled copy.
  SF_INFO info;
  auto in = open_mono16(input, info);
  if (!in) return in.take_error();
  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = info.format;
  SNDFILE* raw = sf_open(output.c_str(), SFM_WRITE, &out_info);
  if (raw == nullptr) return wav_error(nullptr);
  Sndfile out(raw);
  std::vector<short> leveled(CHUNK_SAMPLES);
  // Counts samples across chunks, since sample_gain needs the position in the whole file, not in
  // the chunk.
  uint64_t n = 0;
  common::Status written;
  const bool whole = each_chunk(in->get(), buffer, stop, [&](std::span<const short> chunk) {
    // each_chunk can't be ended from here, so after a failed write the remaining chunks are read
    // and skipped, keeping the first error.
    if (!written) return;
    for (size_t k = 0; k < chunk.size(); ++k, ++n) leveled[k] = level_sample(chunk[k], sample_gain(gains, n));
    const auto count = static_cast<sf_count_t>(chunk.size());
    if (sf_write_short(out.get(), leveled.data(), count) != count) written = wav_error(out.get());
  });
  if (!written) return written;
  if (!whole) return stopped();
  // Released first so that the owner doesn't close it a second time.
  if (sf_close(out.release()) != 0) return common::Error(codes::WAV, "the leveled WAV couldn't be finished");
  return {};
}

}  // namespace meeting_audio::leveling
