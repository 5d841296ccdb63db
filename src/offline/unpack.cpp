/*
 * Turns a release archive into a flat folder of files with a digest record, and later checks that
 * folder against the record. unpack makes a hidden folder beside the target, lets an Unpacker fill
 * it through libarchive, writes the record from the digests gathered on the way, and only then
 * swaps the folder in; on failure it deletes the new folder. Files and link copies draw on the
 * same byte count and digest map in Unpacker. Tar links wait until the last header has been read,
 * since they are made as copies of files already unpacked.
 */
#include "offline/unpack.h"
#include "offline/codes.h"
#include "offline/unpack_testing.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/archive_calls.h"
#include "common/sha256.h"
#include "offline/download.h"
#include "offline/engine.h"

namespace offline {
namespace {

namespace fs = std::filesystem;

// Tar archives are read through a buffer of this size.
constexpr size_t TAR_READ_BUFFER = 32 * 1024;
// Bits kept of an entry's mode: no set-id or sticky bit, no group or world write.
constexpr mode_t KEPT_MODE_BITS = 0777 & ~mode_t(022);
// The mode of a zip entry that records none.
constexpr mode_t ZIP_DEFAULT_MODE = 0755;
constexpr size_t COPY_BUFFER = 1024 * 1024;

// libarchive's calls, once unpack has loaded them.
const common::archive_calls::Table& LA() { return common::archive_calls::loaded(); }

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

common::Error file_error(std::string_view what, const fs::path& path, const std::string& reason) {
  return common::Error(codes::FILE_ERROR, "Could not " + std::string(what) + " " + path.string() + ": " + reason + ".");
}

// The text belongs to the libarchive handle, so it is copied into the error while `a` is still
// open. The fallback shows only when libarchive has set no message of its own.
common::Error archive_error(archive* a, std::string_view fallback) {
  const char* s = LA().error_string(a);
  return common::Error(codes::ARCHIVE_ERROR,
                       "The runtime archive could not be read: " + std::string(s && *s ? s : fallback) + ".");
}

common::Error text_error(std::string code, std::string_view text) { return common::Error(std::move(code), std::string(text)); }

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Writes `bytes` at the file's `offset`, all of them.
bool write_at(int fd, const char* bytes, size_t size, off_t offset) {
  while (size > 0) {
    // pwrite may take fewer bytes than asked, so the loop moves on by what it took. Writing past
    // the current end leaves a hole, which is how sparse entries stay sparse on disk.
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      // A signal before any byte was written is no failure: the same range is tried again. On
      // other errors errno is left for the caller to report.
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Cancellation is asked again after this many bytes written or hashed.
constexpr uint64_t CANCEL_CHECK_BYTES = 8u << 20;

// Rounds up, so a bound of 1 byte reads "1 MiB" and 1048577 bytes read "2 MiB".
std::string mib_text(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// A link's target, seen from the archive's root, stays inside it: a hard
// link names a path from the root, a symbolic link one from its own folder.
bool link_stays_inside(std::string_view entry_path, std::string_view target, bool hard) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  if (hard) return stays_inside(target);
  // The link's folder is put before the target and the whole is judged from the root. For the
  // entry "lib/a.so", the target "../b.so" becomes "lib/../b.so" and passes, while "../../b.so"
  // climbs one level above the root and fails.
  const size_t slash = entry_path.find_last_of("/\\");
  const std::string from = slash == std::string_view::npos ? std::string() : std::string(entry_path.substr(0, slash + 1));
  return stays_inside(from + std::string(target));
}

// One unpacking into a new folder.
class Unpacker {
 public:
  Unpacker(fs::path dir, const std::function<bool()>& cancelled, const UnpackLimits& limits)
      : dir_(std::move(dir)), cancelled_(cancelled), limits_(limits) {}

  const std::map<std::string, std::string>& digests() const { return digests_; }

  common::Status tar(const fs::path& archive_path) {
    ArchivePtr a(LA().read_new(), LA().read_free);
    if (!a) return text_error(codes::ARCHIVE_ERROR, "The runtime archive could not be read.");
    LA().read_support_filter_gzip(a.get());
    LA().read_support_format_tar(a.get());
    if (LA().read_open_filename(a.get(), archive_path.c_str(), TAR_READ_BUFFER) != ARCHIVE_OK) {
      return archive_error(a.get(), "cannot open it");
    }
    std::vector<std::pair<std::string, std::string>> links;  // (name, target), bare names
    while (true) {
      archive_entry* entry = nullptr;
      const int r = LA().read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      // With ARCHIVE_WARN the entry is still usable, so only worse results end the unpacking.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_error(a.get(), "a broken entry");
      if (auto st = count_entry(); !st) return st;
      const char* path = LA().entry_pathname(entry);
      if (path == nullptr) return archive_error(a.get(), "an entry without a path");
      const char* hard = LA().entry_hardlink(entry);
      const auto type = LA().entry_filetype(entry);
      // A hard link is recognised by its link name, whatever file type the entry has, so this test
      // must come before the one for regular files.
      if (hard != nullptr || type == AE_IFLNK) {
        if (links.size() >= limits_.links) {
          return text_error(codes::RUNTIME_TOO_LARGE,
                            "The runtime archive holds more than " + std::to_string(limits_.links) + " links.");
        }
        const char* link = hard != nullptr ? hard : LA().entry_symlink(entry);
        if (link == nullptr || *link == '\0') return text_error(codes::INVALID_LIBRARY_LINK, INVALID_LIBRARY_LINK_TEXT);
        std::string name = bare_name(path);
        if (name.empty()) return text_error(codes::INVALID_LIBRARY_NAME, INVALID_LIBRARY_NAME_TEXT);
        std::string target = bare_name(link);
        if (target.empty()) return text_error(codes::INVALID_LIBRARY_TARGET, INVALID_LIBRARY_TARGET_TEXT);
        // Judged on the full paths, although only the bare names are kept: once the folders are
        // dropped, "../../x.so" and "x.so" could no longer be told apart.
        if (!link_stays_inside(path, link, hard != nullptr)) {
          return text_error(codes::UNSAFE_ARCHIVE_PATH, UNSAFE_ARCHIVE_PATH_TEXT);
        }
        // Kept for later, because the file a link names may come after it in the archive.
        links.emplace_back(std::move(name), std::move(target));
        continue;
      }
      if (type != AE_IFREG) continue;  // directories, devices, pipes
      if (auto st = write_runtime_file(a.get(), path, LA().entry_perm(entry), entry); !st) return st;
    }
    // Links are made after all regular files, so a link replaces a file of the same bare name
    // wherever the two stood in the archive.
    return resolve_links(std::move(links));
  }

  common::Status zip(const fs::path& archive_path) {
    ArchivePtr a(LA().read_new(), LA().read_free);
    if (!a) return text_error(codes::ARCHIVE_ERROR, "The runtime archive could not be read.");
    // The seekable reader works from the zip's central directory, so it needs a file it can seek
    // in, not a stream.
    LA().read_support_format_zip_seekable(a.get());
    if (LA().read_open_filename(a.get(), archive_path.c_str(), TAR_READ_BUFFER) != ARCHIVE_OK) {
      return archive_error(a.get(), "cannot open it");
    }
    while (true) {
      archive_entry* entry = nullptr;
      const int r = LA().read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_error(a.get(), "a broken entry");
      if (auto st = count_entry(); !st) return st;
      const char* path = LA().entry_pathname(entry);
      if (path == nullptr) return archive_error(a.get(), "an entry without a path");
      const std::string_view name(path);
      const auto type = LA().entry_filetype(entry);
      // Directories and symbolic links are passed over before the path check, so an unsafe name on
      // one of them does not stop the unpacking.
      if (name.ends_with('/') || name.ends_with('\\') || type == AE_IFDIR || type == AE_IFLNK) continue;
      if (!stays_inside(name)) return text_error(codes::UNSAFE_ARCHIVE_PATH, UNSAFE_ARCHIVE_PATH_TEXT);
      // Type 0 means the zip recorded no file type; such an entry is unpacked as a regular file.
      if (type != AE_IFREG && type != 0) continue;  // devices, pipes
      mode_t mode = LA().entry_perm(entry);
      // Without any permission bits the file would be unreadable once fchmod has run, so the
      // default stands in.
      if ((mode & 0777) == 0) mode = ZIP_DEFAULT_MODE;
      if (auto st = write_runtime_file(a.get(), path, mode, entry); !st) return st;
    }
    return common::ok_status();
  }

 private:
  common::Status check() const {
    if (cancelled_ && cancelled_()) return text_error(codes::CANCELLED, CANCELLED);
    return common::ok_status();
  }

  common::Status count_entry() {
    // Skipped entries count too. With a limit of 4096 the 4097th header is the one that fails.
    if (++entries_ <= limits_.entries) return common::ok_status();
    return text_error(codes::RUNTIME_TOO_LARGE,
                      "The runtime archive holds more than " + std::to_string(limits_.entries) + " entries.");
  }

  // The bytes still free under the bound.
  uint64_t room() const { return limits_.bytes - std::min(limits_.bytes, written_); }
  common::Error too_large() const {
    return text_error(codes::RUNTIME_TOO_LARGE,
                      "The runtime archive unpacks to more than " + mib_text(limits_.bytes) + ".");
  }

  // One file of the archive into the folder: written beside its place as
  // "<name>.installing", then renamed over it. Its length counts against the
  // bound, holes included; the header's size is judged before anything is read.
  common::Status write_runtime_file(archive* a, std::string_view entry_path, mode_t bits, archive_entry* entry) {
    if (auto st = check(); !st) return st;
    const std::string name = bare_name(entry_path);
    if (name.empty()) return text_error(codes::INVALID_RUNTIME_PATH, INVALID_RUNTIME_PATH_TEXT);
    // Taken once for the whole file: written_ grows only after the rename, so the bound for this
    // file does not move while its blocks arrive.
    const uint64_t room = this->room();
    if (LA().entry_size_is_set(entry) && static_cast<uint64_t>(std::max<la_int64_t>(LA().entry_size(entry), 0)) > room) {
      return too_large();
    }
    const fs::path destination = dir_ / name;
    const fs::path temporary = derived_path(destination, INSTALLING_EXTENSION);
    // The mode given here is provisional; fchmod sets the final one, which the process's umask
    // does not touch.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return file_error("write", temporary, errno_text(errno));
    // Fed while the file is written, so the record needs no second read of the folder.
    common::Sha256 digest;
    uint64_t hashed = 0;  // bytes of the file fed to the digest, holes of a sparse entry as zeros
    uint64_t next_check = CANCEL_CHECK_BYTES;
    // Asked every CANCEL_CHECK_BYTES of the file.
    auto still_wanted = [&]() -> common::Status {
      if (hashed < next_check) return common::ok_status();
      next_check = hashed + CANCEL_CHECK_BYTES;
      return check();
    };
    // A hole reads back as zeros, so the digest must see those zeros or a later hash of the file
    // would differ. With `hashed` at 0 and a block at 8192, two rounds of 4096 zeros go in while
    // nothing is written to disk. It does nothing when `end` is already reached.
    auto hash_zeros_to = [&](uint64_t end) -> common::Status {
      static constexpr char ZEROS[4096] = {};
      while (hashed < end) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(end - hashed, sizeof ZEROS));
        digest.update(ZEROS, n);
        hashed += n;
        if (auto st = still_wanted(); !st) return st;
      }
      return common::ok_status();
    };
    common::Status st;  // ok until something fails
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = LA().read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        st = archive_error(a, "a broken entry");
        break;
      }
      // The digest takes bytes in file order only, so a block that starts before the bytes already
      // hashed cannot be accepted.
      if (offset < 0 || static_cast<uint64_t>(offset) < hashed) {
        st = archive_error(a, "an entry whose blocks go backwards");
        break;
      }
      // Compared by subtraction, since offset + size could wrap around. The first test makes sure
      // that room - offset does not go below zero.
      if (static_cast<uint64_t>(offset) > room || size > room - static_cast<uint64_t>(offset)) {
        st = too_large();
        break;
      }
      // Fills the gap before this block, if there is one; afterwards `hashed` equals `offset`, and
      // the block follows on directly.
      if (st = hash_zeros_to(static_cast<uint64_t>(offset)); !st) break;
      digest.update(block, size);
      hashed += size;
      if (!write_at(fd, static_cast<const char*>(block), size, offset)) {
        st = file_error("write", temporary, errno_text(errno));
        break;
      }
      if (st = still_wanted(); !st) break;
    }
    // A sparse entry may end in a hole for which no block arrives. If the blocks stop at 4096 and
    // the header says 10000, the last 5904 zeros are hashed here and ftruncate extends the file to
    // match.
    if (st && LA().entry_size_is_set(entry)) {
      const uint64_t size = static_cast<uint64_t>(LA().entry_size(entry));
      if (size > hashed) {
        st = hash_zeros_to(size);
        if (st && ::ftruncate(fd, static_cast<off_t>(size)) != 0) st = file_error("write", temporary, errno_text(errno));
      }
    }
    // Set on the open file before the rename, so the final name never shows up with the
    // provisional mode. For example 04775 becomes 0755.
    if (st && ::fchmod(fd, bits & KEPT_MODE_BITS) != 0) st = file_error("write", temporary, errno_text(errno));
    // close runs whatever happened before, but its error is reported only if there is no earlier
    // one, so the first cause is kept.
    if (::close(fd) != 0 && st) st = file_error("write", temporary, errno_text(errno));
    if (!st) {
      ::unlink(temporary.c_str());
      return st;
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) return file_error("rename", temporary, errno_text(errno));
    // Never reduced: when a later entry replaces a file of the same name, the bytes of both count
    // against the bound.
    written_ += hashed;
    // Overwrites the digest of an earlier file with this name, so the map describes what the
    // folder holds now.
    digests_[name] = digest.hex();
    return common::ok_status();
  }

  // The link as a copy of the file it names, counted against the bound:
  // false while that file is not there yet (or the copy fails), so a later
  // pass tries again; an error stops the unpacking.
  common::Result<bool> copy_library_link(const std::string& name, const std::string& target) {
    const fs::path source = dir_ / target;
    const fs::path destination = dir_ / name;
    const fs::path temporary = derived_path(destination, INSTALLING_EXTENSION);
    // Only names this unpacking has finished are in the map, so a missing one means the target is
    // absent or is itself a link not yet copied.
    const auto digest = digests_.find(target);
    if (digest == digests_.end()) return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    // The source's full length is judged before the copy is created. Unlike a plain failure this
    // is an error, since another pass would not free any room.
    if (ok && static_cast<uint64_t>(st.st_size) > room()) {
      ::close(in);
      return too_large();
    }
    const int out = ok ? ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
    ok = ok && out >= 0;
    std::vector<char> buffer;
    if (ok) buffer.resize(COPY_BUFFER);
    off_t at = 0;
    uint64_t next_check = CANCEL_CHECK_BYTES;
    common::Status stopped;  // ok unless cancelled
    while (ok) {
      // Asked by position, so a file below 8 MiB is copied without a check of its own;
      // resolve_links asks before each pass.
      if (static_cast<uint64_t>(at) >= next_check) {
        next_check += CANCEL_CHECK_BYTES;
        if (stopped = check(); !stopped) break;
      }
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the file and leaves `ok` true; a negative result other than EINTR makes
      // the copy fail.
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = write_at(out, buffer.data(), static_cast<size_t>(n), at);
      at += n;
    }
    ok = ok && stopped && ::fchmod(out, st.st_mode & KEPT_MODE_BITS) == 0;
    ::close(in);
    // close comes first in the test, so `out` is closed even when the copy has already failed.
    if (out >= 0 && ::close(out) != 0) ok = false;
    ok = ok && ::rename(temporary.c_str(), destination.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    // Cancellation has to leave as an error. Returned as false it would look like a target not
    // there yet and be tried again.
    if (!stopped) return stopped.error();
    if (ok) {
      written_ += static_cast<uint64_t>(at);
      // The copy holds the same bytes, so the target's digest is reused. Inserting into a std::map
      // leaves the iterator `digest` valid.
      digests_[name] = digest->second;
    }
    return ok;
  }

  common::Status resolve_links(std::vector<std::pair<std::string, std::string>> pending) {
    // As many passes as links are enough for the longest chain, because each pass makes at least
    // one copy if any can be made. With c -> b listed before b -> a, the first pass puts c back
    // and copies b, and the second copies c.
    const size_t passes = pending.size();
    for (size_t pass = 0; pass < passes && !pending.empty(); ++pass) {
      if (auto st = check(); !st) return st;
      std::vector<std::pair<std::string, std::string>> left;
      for (auto& link : pending) {
        auto copied = copy_library_link(link.first, link.second);
        if (!copied) return copied.error();
        if (!*copied) left.push_back(std::move(link));
      }
      pending = std::move(left);
    }
    // What is left names a file the archive lacks, could not be copied, or belongs to a ring such
    // as a -> b and b -> a.
    if (!pending.empty()) return text_error(codes::UNRESOLVED_LIBRARIES, UNRESOLVED_LIBRARIES_TEXT);
    return common::ok_status();
  }

  fs::path dir_;
  // Held by reference, so the caller's function must outlive the Unpacker. It may be empty, which
  // check() takes as never cancelled.
  const std::function<bool()>& cancelled_;
  const UnpackLimits limits_;
  uint64_t written_ = 0;  // bytes of the files made so far
  size_t entries_ = 0;    // entries read so far
  std::map<std::string, std::string> digests_;  // bare name -> SHA-256 of what it holds now
};

common::Status write_record(const fs::path& dir, const std::map<std::string, std::string>& digests) {
  std::string text;
  for (const auto& [name, digest] : digests) {
    // The record is about to take this name, so a digest of an archive file called the same would
    // no longer fit.
    if (name == RUNTIME_RECORD) continue;
    text += digest + "  " + name + "\n";
  }
  const fs::path path = dir / RUNTIME_RECORD;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Looked at after close, because buffered text may fail only when it is flushed.
  if (!out) return file_error("write", path, "the write failed");
  return common::ok_status();
}

// Folders left by an unpacking that never finished (the program ended in the
// middle): removed before the next one starts.
void remove_leftovers(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) fs::remove_all(e.path(), ec);
  }
}

// Puts `fresh` where `target` is; the old folder (if any) is removed.
common::Status move_into_place(const fs::path& fresh, const fs::path& target) {
  // NOREPLACE covers the first installation. If the target exists, EXCHANGE swaps both folders in
  // one step, so there is no moment without a runtime folder.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return common::ok_status();
  if (errno == EEXIST) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      std::error_code ec;
      fs::remove_all(fresh, ec);  // now the old folder
      return common::ok_status();
    }
  }
  // A file system without the exchange: move the old folder aside first.
  const fs::path aside = fs::path(fresh.string() + ".old");
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the target counts as
  // something to move aside.
  const bool had_old = fs::exists(fs::symlink_status(target, ec));
  if (had_old && ::rename(target.c_str(), aside.c_str()) != 0) return file_error("replace", target, errno_text(errno));
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    // Saved before the old folder is moved back, since that rename may change errno.
    const std::string reason = errno_text(errno);
    if (had_old) (void)::rename(aside.c_str(), target.c_str());
    return file_error("replace", target, reason);
  }
  if (had_old) fs::remove_all(aside, ec);
  return common::ok_status();
}

common::Result<std::map<std::string, std::string>> read_record(const fs::path& dir) {
  std::ifstream in(dir / RUNTIME_RECORD, std::ios::binary);
  if (!in) return text_error(codes::DAMAGED_RUNTIME, DAMAGED_RUNTIME_TEXT);
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    // A line is 64 digest characters, two spaces and at least one character of name: 67 in all.
    if (line.size() < 67 || line.compare(64, 2, "  ") != 0)
      return text_error(codes::DAMAGED_RUNTIME, DAMAGED_RUNTIME_TEXT);
    std::string name = line.substr(66);
    // A name with a separator, or one that is "." or "..", differs from its bare form. Refusing it
    // keeps verify_runtime to files directly in the folder.
    if (bare_name(name) != name) return text_error(codes::DAMAGED_RUNTIME, DAMAGED_RUNTIME_TEXT);
    out[std::move(name)] = line.substr(0, 64);
  }
  return out;
}

}  // namespace

std::string bare_name(std::string_view entry_path) {
  std::string last;
  size_t start = 0;
  // Runs up to and including the end of the path, where the part is empty and ignored. So
  // "build/bin/" gives "bin", "../x" gives "x" and "a/.." gives nothing.
  while (start <= entry_path.size()) {
    size_t end = entry_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry_path.size();
    const std::string_view part = entry_path.substr(start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  return last == ".." ? std::string() : last;
}

bool stays_inside(std::string_view entry_path) {
  if (entry_path.empty() || entry_path.find('\0') != std::string_view::npos) return false;
  if (entry_path.front() == '/' || entry_path.front() == '\\') return false;
  if (entry_path.size() >= 2 && entry_path[1] == ':') return false;  // a drive ("C:")
  int depth = 0;
  size_t start = 0;
  while (start <= entry_path.size()) {
    size_t end = entry_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry_path.size();
    const std::string_view part = entry_path.substr(start, end - start);
    // The depth is tested at every step, not just at the end: "a/../b" goes 1, 0, 1 and passes,
    // while "a/../../b" goes 1, 0, -1 and fails although it then climbs down again.
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

UnpackLimits unpack_limits(uint64_t archive_bytes) {
  // The largest size whose product plus margin still fits in 64 bits; bigger archives are cut to
  // it so that the sum cannot wrap. An archive of 10 MiB gets 160 + 64 = 224 MiB.
  const uint64_t most = (UINT64_MAX - UNPACK_MARGIN_BYTES) / UNPACK_EXPANSION;
  return {std::min(archive_bytes, most) * UNPACK_EXPANSION + UNPACK_MARGIN_BYTES, MAX_RUNTIME_ENTRIES,
          MAX_RUNTIME_LINKS};
}

common::Status unpack(const fs::path& archive, const fs::path& target, std::string_view kind,
                      const std::function<bool()>& cancelled, std::optional<UnpackLimits> limits) {
  // Must come first: LA() relies on the calls being loaded. A failure here leaves the disk
  // untouched.
  if (auto la = common::archive_calls::table(); !la) return la.error();
  std::error_code ec;
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return file_error("create", parent, ec.message());
  const std::string prefix = "." + target.filename().string() + ".unpacking-";
  // Deletes every folder with this prefix, so two unpackings to the same target must not run at
  // once.
  remove_leftovers(parent, prefix);
  // mkdtemp replaces the six X's in place, so it needs a string it can write to. It creates the
  // folder for its owner alone, and the chmod after it opens it for reading.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return file_error("create a folder in", parent, errno_text(errno));
  const fs::path fresh = pattern;
  ::chmod(fresh.c_str(), 0755);

  if (!limits) {
    const uint64_t size = fs::file_size(archive, ec);
    // If the size cannot be read, the limit is just the margin, 64 MiB.
    limits = unpack_limits(ec ? 0 : size);
  }
  Unpacker unpacker(fresh, cancelled, *limits);
  common::Status st = kind == "zip" ? unpacker.zip(archive) : unpacker.tar(archive);
  if (st) st = write_record(fresh, unpacker.digests());
  // The last point at which cancelling has an effect; once the swap begins it is carried through.
  if (st && cancelled && cancelled()) st = text_error(codes::CANCELLED, CANCELLED);
  if (st) st = move_into_place(fresh, target);
  if (!st) fs::remove_all(fresh, ec);
  return st;
}

common::Status verify_runtime(const fs::path& dir) {
  auto record = read_record(dir);
  if (!record) return record.error();
  for (const auto& [name, digest] : *record) {
    const fs::path file = dir / name;
    std::error_code ec;
    // Asked without following links, so a symbolic link in place of a recorded file counts as
    // damage even if it leads to the right bytes.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) {
      return text_error(codes::DAMAGED_RUNTIME, DAMAGED_RUNTIME_TEXT);
    }
    auto actual = hash_file(file);
    if (!actual || *actual != digest) return text_error(codes::DAMAGED_RUNTIME, DAMAGED_RUNTIME_TEXT);
  }
  return common::ok_status();
}

common::Status record_runtime(const fs::path& dir) {
  std::map<std::string, std::string> digests;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // is_regular_file follows links, so links need the second test; verify_runtime would refuse
    // them.
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    const std::string name = e.path().filename().string();
    if (name == RUNTIME_RECORD) continue;
    auto digest = hash_file(e.path());
    if (!digest) return digest.error();
    digests[name] = *digest;
  }
  // A folder that cannot be opened gives a loop without rounds and leaves its error in `ec`; this
  // keeps an empty record from being written for it.
  if (ec) return file_error("list", dir, ec.message());
  return write_record(dir, digests);
}

}  // namespace offline
