/*
 * Writes the bytes to a temporary beside the target, flushes and closes it, then renames it over
 * the target. The first failing step decides the error, and the target is untouched until the
 * rename. Test faults branch off inside the same sequence.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace common {
namespace {

// The one place errno becomes an Error for file writes.
Error write_error(const std::filesystem::path& path, int err) {
  std::string code = "io_error";
  if (err == ENOSPC || err == EDQUOT) code = "disk_full";
  if (err == EACCES || err == EPERM || err == EROFS) code = "permission_denied";
  return Error(code, "Could not write " + path.string() + ": " + std::strerror(err));
}

// write() may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the other 6.
// err is set only when this returns false.
bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                             WriteFault fault) {
  const std::filesystem::path tmp = path.string() + ".tmp";

  // O_NOFOLLOW makes the open fail if the temporary's name is a symlink, rather than writing
  // through it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return write_error(path, errno);
  // A temporary left by an earlier crash keeps its old bits; the new file must have these.
  ::fchmod(fd, static_cast<mode_t>(mode));
  int err = 0;
  bool ok = true;
  if (fault == WriteFault::DiskFull) {
    write_all(fd, bytes.substr(0, bytes.size() / 2), err);
    ok = false;
    err = ENOSPC;
  } else if (fault == WriteFault::SlowWrites) {
    constexpr size_t CHUNK_BYTES = 4096;
    // 10,000 bytes go out as 4096, 4096 and 1808; substr shortens the last piece.
    for (size_t at = 0; ok && at < bytes.size(); at += CHUNK_BYTES) {
      ok = write_all(fd, bytes.substr(at, CHUNK_BYTES), err);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    ok = write_all(fd, bytes, err);
  }
  // The data must reach the disk before the rename, or a power cut could leave the new name on
  // incomplete content.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  // Closes the descriptor even after a failure, but keeps the earlier error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return write_error(path, err);
  }
  if (fault == WriteFault::CrashBeforeRename) return write_error(path, EIO);

  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    err = errno;
    ::unlink(tmp.c_str());
    return write_error(path, err);
  }
  // Without flushing the folder the rename itself may not survive a power cut.
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

}  // namespace common
