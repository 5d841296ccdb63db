#include "shell/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.h"
#include "shell/codes.h"

namespace shell::folder_copy {

namespace fs = std::filesystem;

// The one place where errno becomes an Error: the message names the path,
// since a failure deep inside the copied tree is otherwise impossible to find.
common::Error posix_error(const fs::path& path, int err) {
  const char* code = codes::IO_ERROR;
  if (err == ENOENT) code = codes::NOT_FOUND;
  else if (err == EACCES || err == EPERM) code = "permission_denied";
  else if (err == ENOSPC || err == EDQUOT) code = "disk_full";
  return common::Error(code, path.string() + ": " + std::generic_category().message(err));
}

namespace {

constexpr std::string_view kTag = "Migration";

common::Error fs_error(const fs::path& path, const std::error_code& ec) {
  return posix_error(path, ec.value());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a late write error (reported by close on some file
  // systems) still fails the copy.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_special(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

void log_skipped(const fs::path& path) {
  common::log_out(kTag, "skipped special file " + path.string());
}

common::Status write_all(int fd, const char* data, size_t size, const fs::path& to) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error(to, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return common::ok_status();
}

// Copies one non-directory entry. Links are followed; what they lead to decides.
common::Status copy_one_file(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return posix_error(from, errno);
  // Checked before open: opening a fifo would block and opening a device can
  // have side effects.
  if (is_special(st.st_mode)) {
    log_skipped(from);
    return common::ok_status();
  }
  if (S_ISDIR(st.st_mode)) return posix_error(from, EISDIR);

  // O_NONBLOCK keeps open from hanging if the entry was swapped for a fifo
  // after the stat; fstat below then refuses it.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return posix_error(from, errno);
  if (::fstat(in.get(), &st) != 0) return posix_error(from, errno);
  if (!S_ISREG(st.st_mode)) {
    return common::Error(codes::IO_ERROR, from.string() + ": not a regular file");
  }

  // O_EXCL: the target tree is our own fresh temporary folder, so an existing
  // name means something else is writing there.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return posix_error(to, errno);

  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error(from, errno);
    }
    if (n == 0) break;
    if (auto w = write_all(out.get(), buf.data(), static_cast<size_t>(n), to); !w) return w;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return posix_error(to, errno);
  if (out.close() != 0) return posix_error(to, errno);
  return common::ok_status();
}

// A temporary copy is stale when the process named in its suffix is gone (a
// crash mid-copy) or is us (a reused pid). A copy of a process that still runs
// is left alone, so two starts at once never delete each other's work; if its
// pid was reused by an unrelated process the folder waits for a later start.
bool is_stale(std::string_view suffix) {
  if (suffix.empty() || suffix.size() > 10) return true;
  long long pid = 0;
  for (char c : suffix) {
    if (c < '0' || c > '9') return true;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid > 0x7fffffff) return true;
  if (pid == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

common::Status copy_dir(const fs::path& from, const fs::path& to, const CopyFile& copy_file) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fs_error(to, ec);

  auto names = entry_names(from);
  if (!names) return names.take_error();
  for (const auto& name : *names) {
    const fs::path src = from / name;
    const fs::path dst = to / name;

    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return posix_error(src, errno);
    common::Status copied;
    if (S_ISLNK(st.st_mode)) {
      // What the link leads to decides; a link to nothing or to a folder is
      // not data of ours to follow (a folder link could even lead back up).
      struct stat to_st {};
      if (::stat(src.c_str(), &to_st) != 0) {
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) return posix_error(src, errno);
        common::log_out(kTag, "skipped dangling link " + src.string());
        continue;
      }
      if (S_ISDIR(to_st.st_mode)) {
        common::log_out(kTag, "skipped link to folder " + src.string());
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      copied = copy_dir(src, dst, copy_file);
    } else if (is_special(st.st_mode)) {
      log_skipped(src);
    } else {
      copied = copy_file ? copy_file(src, dst) : copy_one_file(src, dst);
    }
    if (!copied) return copied;
  }
  return common::ok_status();
}

common::Status rename_no_replace(const fs::path& from, const fs::path& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File system without RENAME_NOREPLACE: rename(2) still refuses a
    // non-empty directory, which is what a finished copy would be.
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc != 0) return posix_error(to, errno);
  return common::ok_status();
}

common::Result<std::vector<std::string>> entry_names(const fs::path& dir) {
  DirHandle handle(::opendir(dir.c_str()));
  if (!handle) return posix_error(dir, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(handle.get());
    if (!e) {
      if (errno != 0) return posix_error(dir, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

common::Status write_small_file(const fs::path& path, std::string_view text) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return posix_error(path, errno);
  if (auto written = write_all(out.get(), text.data(), text.size(), path); !written) return written;
  if (out.close() != 0) return posix_error(path, errno);
  return common::ok_status();
}

fs::path own_temporary(const fs::path& parent, std::string_view prefix) {
  return parent / (std::string(prefix) + std::to_string(::getpid()));
}

bool remove_stale_temporaries(const fs::path& parent, std::string_view prefix) {
  std::vector<fs::path> stale;
  {
    DirHandle dir(::opendir(parent.c_str()));
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      if (name.starts_with(prefix) && is_stale(name.substr(prefix.size()))) {
        stale.push_back(parent / name);
      }
    }
  }
  std::error_code ec;
  for (const auto& p : stale) fs::remove_all(p, ec);  // best effort; a new copy uses another name
  return !stale.empty();
}

}  // namespace shell::folder_copy
