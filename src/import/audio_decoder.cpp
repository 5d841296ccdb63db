// The area's side of an import's decoding: the checks before the file is
// probed, the segment cutting and the length count; the packets themselves
// are decoded by the media module (import/media/audio_source.cpp).
#include "import/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/utf8.h"
#include "import/cloud_transcription.h"
#include "import/codes.h"
#include "import/media_entry.h"
#include "text/unicode.h"

namespace import {

namespace {

// Takes an imported file from path to segments of 16 kHz samples, leaving the probing and decoding
// to the media module. Opening runs the cheap checks on size, extension and file type first, then
// asks the module for a source, which the decoder owns until it is closed or moved from. Each
// request for a segment cuts from the buffer of ready samples if it can, and otherwise reads more
// into it and looks again. Two running counts, samples decoded and samples handed out, give the
// length limit and each segment's start.
common::Error cant_read() { return common::Error(codes::UNREADABLE, std::string(CANT_READ_FILE)); }

// Seconds are widened before the multiplication, and the nanoseconds are cut to whole
// milliseconds: 2 s and 345,678,901 ns give 2345.
uint64_t ms_of(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 1000 + nanoseconds / 1'000'000;
}

}  // namespace

// Only the text after the last dot counts, so "take.one.MP3" is compared as "mp3"; a name ending
// in a dot has an empty extension, which matches no entry of the two lists here.
bool has_extension(const std::filesystem::path& path, std::span<const std::string_view> list) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!common::is_valid_utf8(ext)) return false;
  const std::string lower = text::unicode::ascii_lower(ext);
  return std::ranges::any_of(list, [&](std::string_view entry) { return text::unicode::ascii_lower(entry) == lower; });
}

std::optional<std::string> validate_duration(double seconds) {
  // Exactly 3600.0 s passes; 3600.5 s is refused and reported as 61 minutes.
  if (!(seconds > LONGEST_IMPORT_SECONDS)) return std::nullopt;
  const auto minutes = static_cast<uint64_t>(std::ceil(seconds / 60.0));
  return "That recording is " + std::to_string(minutes) + " minutes. Import works with recordings up to 60 minutes.";
}

common::Result<AudioDecoder> AudioDecoder::open(const std::filesystem::path& path) {
  {
    // Not blocking: a pipe in the file's place would hold the open (and the
    // turn of starts with it) until a writer came; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return cant_read();
    struct stat st {};
    // Asks the open descriptor, not the path, so size and type describe the same file; the
    // descriptor is closed before any of the checks can return.
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!stated) return cant_read();
    if (static_cast<uint64_t>(st.st_size) > LARGEST_FILE_BYTES) {
      return common::Error(codes::TOO_LARGE, std::string(TOO_LARGE_TEXT));
    }
    if (!has_extension(path, AUDIO_EXTENSIONS) && !has_extension(path, VIDEO_EXTENSIONS)) return cant_read();
    if (!S_ISREG(st.st_mode)) return cant_read();
  }
  auto media = media::entry();
  if (!media) return media.error();
  auto opened = (*media)->open_source(path);
  if (!opened) return cant_read();
  AudioDecoder decoder;
  // Ownership is taken before the length check, so a refusal there still releases the source
  // through the destructor.
  decoder.source_ = opened->source;
  if (opened->seconds) {
    if (auto too_long = validate_duration(*opened->seconds)) return common::Error(codes::TOO_LONG, *too_long);
    decoder.duration_ = static_cast<uint64_t>(std::ceil(*opened->seconds));
  }
  return decoder;
}

// The moved-from decoder is left with a null source, so its destructor does not close the source a
// second time.
AudioDecoder::AudioDecoder(AudioDecoder&& other) noexcept
    : source_(std::exchange(other.source_, nullptr)),
      duration_(other.duration_),
      ready_(std::move(other.ready_)),
      handed_out_(other.handed_out_),
      decoded_(other.decoded_),
      end_(other.end_) {}

AudioDecoder& AudioDecoder::operator=(AudioDecoder&& other) noexcept {
  if (this != &other) {
    // Releases the source held so far, which would leak once overwritten; the self-assignment test
    // keeps it from closing the one being taken.
    close();
    source_ = std::exchange(other.source_, nullptr);
    duration_ = other.duration_;
    ready_ = std::move(other.ready_);
    handed_out_ = other.handed_out_;
    decoded_ = other.decoded_;
    end_ = other.end_;
  }
  return *this;
}

AudioDecoder::~AudioDecoder() { close(); }

void AudioDecoder::close() {
  if (source_ == nullptr) return;
  // The module is loaded: open() made the source through it.
  if (auto media = media::entry()) (*media)->close_source(source_);
  source_ = nullptr;
}

// `count` must not exceed the ready samples. The start is read before the count advances: after a
// first cut of 330,000 samples, the next segment starts at 330,000.
AudioSegment AudioDecoder::cut(size_t count) {
  AudioSegment segment;
  segment.start = handed_out_;
  segment.samples.assign(ready_.begin(), ready_.begin() + static_cast<ptrdiff_t>(count));
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<ptrdiff_t>(count));
  handed_out_ += count;
  return segment;
}

common::Result<std::optional<AudioSegment>> AudioDecoder::next_segment(const std::atomic<bool>& stop) {
  if (source_ == nullptr) return cant_read();
  auto media = media::entry();
  if (!media) return media.error();
  for (;;) {
    if (stop.load()) return std::optional<AudioSegment>();
    const size_t n = ready_.size();
    // A read can overshoot the limit: with 961,000 samples ready, 960,000 go out and 1,000 stay
    // for the next call.
    if (n >= LONGEST_SEGMENT) return std::optional<AudioSegment>(cut(LONGEST_SEGMENT));
    bool quiet = false;
    if (n >= SHORTEST_QUIET_CUT) {
      uint64_t sum = 0;
      // The subtraction can't wrap, as n is at least 320,000 here. A mean magnitude of 199 sums to
      // 1,592,000 and is quiet; exactly 200 is not.
      for (size_t i = n - QUIET_WINDOW; i < n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int>(ready_[i])));
      quiet = sum < QUIET_SUM;
    }
    // Requiring n > 0 at the end avoids handing out an empty segment.
    if (quiet || (end_ && n > 0)) return std::optional<AudioSegment>(cut(n));
    if (end_) return std::optional<AudioSegment>();

    const size_t before = ready_.size();
    auto more = (*media)->read_source(source_, ready_);
    if (!more) {
      ready_.clear();
      return cant_read();
    }
    decoded_ += ready_.size() - before;
    // The loop goes round once more, so samples from this last read are still cut.
    if (!*more) end_ = true;
    // Counts everything decoded, including samples not yet handed out: 57,600,000 samples are
    // exactly 3600 s and pass, one more fails.
    const double seconds = static_cast<double>(decoded_) / OUTPUT_RATE;
    if (auto too_long = validate_duration(seconds)) {
      ready_.clear();
      return common::Error(codes::TOO_LONG, *too_long);
    }
  }
}

std::optional<uint64_t> file_created_ms(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // A successful call may still lack a creation time, so the mask is tested before the field is
    // used.
    if (sx.stx_mask & STATX_BTIME) return ms_of(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME) return ms_of(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  return std::nullopt;
}

}  // namespace import
