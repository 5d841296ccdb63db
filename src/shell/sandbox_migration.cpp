#include "shell/sandbox_migration.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.h"

namespace shell::sandbox_migration {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "Migration";

// The one place where errno becomes an Error: the message names the path,
// since a failure deep inside the copied tree is otherwise impossible to find.
common::Error posix_error(const fs::path& path, int err) {
  const char* code = "io_error";
  if (err == ENOENT) code = "not_found";
  else if (err == EACCES || err == EPERM) code = "permission_denied";
  else if (err == ENOSPC || err == EDQUOT) code = "disk_full";
  return common::Error(code, path.string() + ": " + std::generic_category().message(err));
}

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
    return common::Error("io_error", from.string() + ": not a regular file");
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

common::Status rename_in_one_step(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posix_error(to, errno);
  return common::ok_status();
}

// Never replaces a target that appeared while we copied (another start of the
// program that got there first): that one wins and our copy is dropped.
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

std::string temp_prefix(std::string_view bundle_id) {
  return std::string(bundle_id) + ".migrating-";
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

void remove_stale_copies(const fs::path& parent, std::string_view bundle_id) {
  const std::string prefix = temp_prefix(bundle_id);
  std::vector<fs::path> stale;
  {
    DirHandle dir(::opendir(parent.c_str()));
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      if (name.starts_with(prefix) && is_stale(name.substr(prefix.size()))) {
        stale.push_back(parent / name);
      }
    }
  }
  std::error_code ec;
  for (const auto& p : stale) fs::remove_all(p, ec);  // best effort; the copy uses another name
}

common::Status copy_into_place(const fs::path& source, const fs::path& target,
                               std::string_view bundle_id) {
  const fs::path parent = target.parent_path();
  remove_stale_copies(parent, bundle_id);
  const fs::path temp = parent / (temp_prefix(bundle_id) + std::to_string(::getpid()));

  common::Status status = copy_dir(source, temp);
  if (status) status = rename_no_replace(temp, target);
  if (!status) {
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
  return status;
}

}  // namespace

common::Status copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fs_error(to, ec);

  DirHandle dir(::opendir(from.c_str()));
  if (!dir) return posix_error(from, errno);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return posix_error(from, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path src = from / name;
    const fs::path dst = to / name;

    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return posix_error(src, errno);
    common::Status copied;
    if (S_ISDIR(st.st_mode)) {
      copied = copy_dir(src, dst);
    } else if (is_special(st.st_mode)) {
      log_skipped(src);
    } else {
      copied = copy_one_file(src, dst);
    }
    if (!copied) return copied;
  }
  return common::ok_status();
}

void run_with(std::string_view bundle_id, const RunOptions& options) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const std::string id(bundle_id);
  const std::string target = std::string(home) + "/Library/Application Support/" + id;
  const std::string source = std::string(home) + "/Library/Containers/" + id +
                             "/Data/Library/Application Support/" + id;

  struct stat st {};
  // A target that exists in any state, even a partial one, is the user's data
  // from now on; it is never overwritten.
  if (::stat(target.c_str(), &st) == 0) return;
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;

  std::error_code ignored;  // a missing parent shows in the rename and the copy
  fs::create_directories(fs::path(target).parent_path(), ignored);

  const auto& move_in_one_step =
      options.rename_source ? options.rename_source : rename_in_one_step;
  // The rename's own error is not reported: a cross-device move is the usual
  // reason and the copy below covers it.
  if (!move_in_one_step(source, target)) {
    if (auto copied = copy_into_place(source, target, bundle_id); !copied) {
      common::log_err(kTag, "could not move sandboxed data: " + copied.error().message);
      return;
    }
  }
  common::log_out(kTag, "moved sandboxed data to " + target);
}

void run(std::string_view bundle_id) { run_with(bundle_id, RunOptions{}); }

}  // namespace shell::sandbox_migration
