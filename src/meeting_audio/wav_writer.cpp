/*
 * Writes 16-bit PCM samples to a WAV file as they arrive, gathering them in memory and writing
 * them in larger pieces. create puts down a header for zero bytes, append adds samples behind it,
 * and flush writes what is gathered and then brings the header up to date. Between flushes the
 * header may give less data than the file holds, but not more. The first failed write is kept in
 * failed_ and refuses all further appends and flushes. close flushes, syncs and closes, and the
 * destructor calls it too.
 */
#include "meeting_audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace meeting_audio {

namespace {

static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");

// Once this much is gathered, append writes it out.
constexpr size_t KEEP_BYTES = 64 * 1024;
// The RIFF size is 36 + data bytes and must fit 32 bits: 4294967295 - 44 + 8 = 4294967259, and
// adding 36 gives exactly the maximum.
constexpr uint64_t MAX_DATA_BYTES = std::numeric_limits<uint32_t>::max() - WavWriter::HEADER_BYTES + 8;

void put32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(char* at, uint16_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8);
}

// The 44-byte PCM header of `data_bytes` of 16-bit samples.
std::array<char, WavWriter::HEADER_BYTES> header(WavWriter::Format f, uint64_t data_bytes) {
  std::array<char, WavWriter::HEADER_BYTES> h{};
  const uint16_t block_align = static_cast<uint16_t>(2u * f.channels);
  std::memcpy(h.data(), "RIFF", 4);
  // The 44 header bytes without the first 8, plus the data: 1000 bytes of samples give 1036.
  put32(h.data() + 4, static_cast<uint32_t>(36 + data_bytes));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);  // integer PCM
  put16(h.data() + 22, f.channels);
  put32(h.data() + 24, f.sample_rate);
  // Bytes per second: 48000 Hz mono has frames of 2 bytes, so 96000.
  put32(h.data() + 28, f.sample_rate * block_align);
  put16(h.data() + 32, block_align);
  put16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, static_cast<uint32_t>(data_bytes));
  return h;
}

std::string system_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Writes all of `bytes` at the file's position (offset < 0) or at `offset`.
bool write_all(int fd, const char* bytes, size_t size, off_t offset, int* err) {
  size_t done = 0;
  while (done < size) {
    // pwrite leaves the file's position alone, so rewriting the header at 0 doesn't move the place
    // where the next samples go.
    const ssize_t n = offset < 0 ? ::write(fd, bytes + done, size - done)
                                 : ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

common::Result<WavWriter> WavWriter::create(const std::filesystem::path& path, Format format) {
  if (format.sample_rate == 0 || format.channels == 0) return common::Error("invalid_format", "a WAV needs a rate and a channel");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::Error("io_error", system_text("can't create the recording", errno));
  // Takes ownership before the first write, so a failure below still closes the descriptor.
  WavWriter writer(fd, path, format);
  const auto h = header(format, 0);
  int err = 0;
  // Leaves the file's position just behind the header, where the samples begin.
  if (!write_all(fd, h.data(), h.size(), -1, &err)) {
    return common::Error("io_error", system_text("can't write the recording", err));
  }
  return writer;
}

WavWriter::WavWriter(int fd, std::filesystem::path path, Format format)
    : fd_(fd), path_(std::move(path)), format_(format) {
  kept_.reserve(KEEP_BYTES);
}

// An fd_ of -1 marks the source as closed, so its destructor doesn't touch the file.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), format_(other.format_),
      kept_(std::move(other.kept_)), data_bytes_(other.data_bytes_), header_bytes_(other.header_bytes_),
      failed_(std::move(other.failed_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  // The recording held so far is finished first, and its error is dropped; call close beforehand
  // if the result matters.
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    format_ = other.format_;
    kept_ = std::move(other.kept_);
    data_bytes_ = other.data_bytes_;
    header_bytes_ = other.header_bytes_;
    failed_ = std::move(other.failed_);
  }
  return *this;
}

WavWriter::~WavWriter() { (void)close(); }

common::Status WavWriter::append(std::span<const int16_t> samples) {
  if (fd_ < 0) return common::Error("io_error", failed_.empty() ? "the recording is closed" : failed_);
  if (!failed_.empty()) return common::Error("io_error", failed_);
  const uint64_t bytes = samples.size_bytes();
  // Checked before anything changes, so a refused append leaves the recording usable. data_bytes_
  // counts every accepted byte, including those still in kept_.
  if (data_bytes_ + bytes > MAX_DATA_BYTES) return common::Error("too_long", "the WAV is too long for its header");
  const char* from = reinterpret_cast<const char*>(samples.data());
  kept_.insert(kept_.end(), from, from + bytes);
  data_bytes_ += bytes;
  if (kept_.size() >= KEEP_BYTES) return write_kept();
  return {};
}

common::Status WavWriter::write_kept() {
  if (kept_.empty()) return {};
  int err = 0;
  if (!write_all(fd_, kept_.data(), kept_.size(), -1, &err)) {
    // Part of kept_ may already be in the file, so a retry would write its beginning twice;
    // failed_ rules that out.
    failed_ = system_text("can't write the recording", err);
    return common::Error("io_error", failed_);
  }
  kept_.clear();
  return {};
}

common::Status WavWriter::write_header() {
  // Counts only bytes already written: with 70000 written and 1000 still kept, the header gets
  // 70000.
  const uint64_t on_disk = data_bytes_ - kept_.size();
  if (on_disk == header_bytes_) return {};
  const auto h = header(format_, on_disk);
  int err = 0;
  if (!write_all(fd_, h.data(), h.size(), 0, &err)) {
    failed_ = system_text("can't update the recording's header", err);
    return common::Error("io_error", failed_);
  }
  header_bytes_ = on_disk;
  return {};
}

common::Status WavWriter::flush() {
  if (fd_ < 0) return common::Error("io_error", failed_.empty() ? "the recording is closed" : failed_);
  if (!failed_.empty()) return common::Error("io_error", failed_);
  // Samples go before the header, so the header doesn't announce bytes that were never written.
  if (auto st = write_kept(); !st) return st;
  return write_header();
}

common::Status WavWriter::close() {
  // A second close, or the destructor after a close, does nothing and succeeds.
  if (fd_ < 0) return {};
  common::Status st = failed_.empty() ? flush() : common::Status(common::Error("io_error", failed_));
  // Only close asks for the data to reach the disk; flush just hands it to the system.
  if (st && ::fdatasync(fd_) != 0) st = common::Error("io_error", system_text("can't save the recording", errno));
  // ::close stands left of the && so that the descriptor is given up even after an earlier error,
  // which stays the one reported.
  if (::close(std::exchange(fd_, -1)) != 0 && st) {
    st = common::Error("io_error", system_text("can't close the recording", errno));
  }
  return st;
}

}  // namespace meeting_audio
