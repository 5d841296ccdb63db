/*
 * Works out how much audio a WAV really holds and writes that size back into its header. inspect
 * walks the chunks from byte 12 to the data chunk, gathers the format on the way, and then weighs
 * the declared size against the file's length. repair takes the resulting Layout and patches two
 * 4-byte sizes in place, leaving the samples where they are. The two share no state but that
 * Layout, so the file must not change between the calls.
 */
#include "meeting_audio/wav_header.h"
#include "meeting_audio/codes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace meeting_audio::wav_header {
namespace {

common::Error os_error(int err) { return common::Error(codes::IO, std::strerror(err)); }
common::Error damaged() { return common::Error(codes::WAV_DAMAGED, "the WAV header is damaged"); }

// Owns the descriptor, so that each early return closes it. release hands it over for a close
// whose result is checked.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  // Exactly `n` bytes at `at`, or false (short file or error).
  bool read_at(uint64_t at, void* into, size_t n) const {
    auto* p = static_cast<char*>(into);
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(at + done));
      // A read broken off by a signal is tried again; pread may also give fewer bytes than asked,
      // hence the loop.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
};

uint32_t le32(const unsigned char* p) {
  // Each byte is widened before the shift, as a top byte of 0x80 or more would not fit a signed
  // int once shifted by 24.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Chunk ids are four printable ASCII characters; this is what tells a real chunk from samples that
// happen to lie there.
bool printable_id(const unsigned char* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7e) return false;
  }
  return true;
}

// Whether the bytes from `at` to the end of the file are whole chunks.
bool clean_chunks_to_end(const File& file, uint64_t at, uint64_t file_bytes) {
  while (at < file_bytes) {
    std::array<unsigned char, 8> head{};
    if (at + 8 > file_bytes || !file.read_at(at, head.data(), head.size())) return false;
    if (!printable_id(head.data())) return false;
    const uint64_t size = le32(head.data() + 4);
    // Chunks are padded to even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes. Even a size
    // of 0 moves on by 8, so the walk ends.
    at += 8 + size + (size & 1);
    // A missing pad byte after the last chunk is common and harmless.
    if (at == file_bytes + 1 && (size & 1)) return true;
  }
  // Past the end means that the last chunk claims more than the file holds, so the bytes weren't
  // chunks.
  return at == file_bytes;
}

bool write_all_at(int fd, uint64_t at, const unsigned char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

common::Result<Layout> inspect(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  const auto file_bytes = static_cast<uint64_t>(st.st_size);

  std::array<unsigned char, 12> riff{};
  if (!file.read_at(0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return common::Error(codes::NOT_WAV, "not a RIFF WAVE file");
  }

  Layout layout;
  bool have_format = false;
  uint64_t at = 12;
  for (;;) {
    std::array<unsigned char, 8> head{};
    if (!file.read_at(at, head.data(), head.size())) return damaged();
    // Held in 64 bits, so that adding a size near 4 GiB to the offset doesn't wrap.
    const uint64_t size = le32(head.data() + 4);
    if (std::memcmp(head.data(), "data", 4) == 0) {
      // Without the format there is no frame size to round the data to.
      if (!have_format) return damaged();
      layout.data_offset = at + 8;
      layout.declared_bytes = size;
      break;
    }
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, 16> fmt{};
      // Only the 16 bytes common to the format chunk's variants are read; a longer chunk is passed
      // over by its own size below.
      if (size < fmt.size() || !file.read_at(at + 8, fmt.data(), fmt.size())) return damaged();
      layout.channels = le16(fmt.data() + 2);
      layout.sample_rate = le32(fmt.data() + 4);
      layout.block_align = le16(fmt.data() + 12);
      layout.bits = le16(fmt.data() + 14);
      // block_align divides below and in Layout, and sample_rate divides in Layout::seconds, so
      // zeros stop here.
      if (layout.channels == 0 || layout.sample_rate == 0 || layout.block_align == 0) return damaged();
      have_format = true;
    }
    at += 8 + size + (size & 1);
    if (at >= file_bytes) return damaged();
  }

  const uint64_t on_disk = file_bytes - layout.data_offset;
  uint64_t data = on_disk;
  // With data at 44 in a 1044-byte file, 1000 bytes are on disk. A declared 5000 gives 1000. A
  // declared 600 ends at 644: it stays 600 if whole chunks fill the rest, and otherwise becomes
  // 1000.
  if (layout.declared_bytes <= on_disk) {
    const uint64_t end = layout.data_offset + layout.declared_bytes + (layout.declared_bytes & 1);
    if (end >= file_bytes || clean_chunks_to_end(file, end, file_bytes)) data = layout.declared_bytes;
  }
  // Cuts off a partly written last frame: 1002 bytes in frames of 4 become 1000.
  layout.data_bytes = data - data % layout.block_align;
  return layout;
}

common::Status repair(const std::filesystem::path& path, const Layout& layout) {
  // The RIFF size leaves out the first 8 bytes of the file: data at 44 with 1000 bytes gives 36 +
  // 1000 = 1036. It is larger than data_bytes, so the check below covers both fields, and it fails
  // before the file is opened.
  const uint64_t riff_size = layout.data_offset - 8 + layout.data_bytes;
  if (riff_size > UINT32_MAX) return common::Error(codes::WAV_TOO_LONG, "the WAV is too long for its header");
  // Opened without O_TRUNC, which would erase the samples.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  File file(fd);
  auto put = [](uint64_t v) {
    return std::array<unsigned char, 4>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  };
  const auto riff = put(riff_size), data = put(layout.data_bytes);
  // The data size is the 4 bytes just before the samples. If only the first write gets through,
  // inspect still works as before, since it doesn't use the RIFF size.
  if (!write_all_at(fd, 4, riff.data(), riff.size()) ||
      !write_all_at(fd, layout.data_offset - 4, data.data(), data.size())) {
    return os_error(errno);
  }
  if (::fsync(fd) != 0) return os_error(errno);
  if (::close(file.release()) != 0) return os_error(errno);
  return {};
}

}  // namespace meeting_audio::wav_header
