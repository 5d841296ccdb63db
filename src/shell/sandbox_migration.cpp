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
#include "shell/codes.h"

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

// Moves what `from` holds into `into` where `into` has no entry of that name;
// folders both have are merged the same way. An entry `into` already has
// stays as it is (the program wrote it after the earlier attempt).
common::Status merge_into(const fs::path& from, const fs::path& into) {
  std::vector<std::string> names;
  {
    DirHandle dir(::opendir(from.c_str()));
    if (!dir) return posix_error(from, errno);
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  for (const auto& name : names) {
    struct stat have {}, add {};
    if (::lstat((into / name).c_str(), &have) != 0) {
      if (errno != ENOENT) return posix_error(into / name, errno);
      if (auto st = rename_no_replace(from / name, into / name); !st) return st;
      continue;
    }
    if (::lstat((from / name).c_str(), &add) != 0) return posix_error(from / name, errno);
    if (S_ISDIR(have.st_mode) && S_ISDIR(add.st_mode)) {
      if (auto st = merge_into(from / name, into / name); !st) return st;
    }
  }
  return common::ok_status();
}

// Copies the source into a temporary sibling of the target, then renames it
// into place, or merges it into a target that exists already.
common::Status copy_into_place(const fs::path& source, const fs::path& target, std::string_view bundle_id,
                               bool target_exists, const CopyFile& copy_file) {
  const fs::path parent = target.parent_path();
  remove_stale_copies(parent, bundle_id);
  const fs::path temp = parent / (temp_prefix(bundle_id) + std::to_string(::getpid()));

  common::Status status = copy_dir(source, temp, copy_file);
  if (status) status = target_exists ? merge_into(temp, target) : rename_no_replace(temp, target);
  std::error_code ec;
  fs::remove_all(temp, ec);  // after a merge: what the target had already
  return status;
}

common::Status write_marker(const fs::path& target) {
  const fs::path marker = target / DONE_MARKER;
  Fd out(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return posix_error(marker, errno);
  if (out.close() != 0) return posix_error(marker, errno);
  return common::ok_status();
}

}  // namespace

common::Status copy_dir(const fs::path& from, const fs::path& to, const CopyFile& copy_file) {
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

void run_with(std::string_view bundle_id, const RunOptions& options) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const std::string id(bundle_id);
  const fs::path target = std::string(home) + "/Library/Application Support/" + id;
  const std::string source = std::string(home) + "/Library/Containers/" + id +
                             "/Data/Library/Application Support/" + id;

  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const bool target_exists = ::lstat(target.c_str(), &st) == 0;
  if (target_exists) {
    // A file or a link in the target's place is the user's; never replaced.
    if (!S_ISDIR(st.st_mode)) return;
    if (::lstat((target / DONE_MARKER).c_str(), &st) == 0) return;  // finished earlier
    // Only an empty folder takes the old data: merged into data the program
    // wrote since (or an earlier migration whose marker was lost), it could
    // bring back what the user deleted meanwhile, meetings included.
    std::error_code ec;
    if (!fs::is_empty(target, ec) || ec) {
      common::log_err(kTag, "the data folder " + target.string() + " already holds data; the old sandboxed data stays in " +
                                source);
      if (auto marked = write_marker(target); !marked) {
        common::log_err(kTag, "could not mark the migration finished: " + marked.error().message);
      }
      return;
    }
  }

  std::error_code ignored;  // a missing parent shows in the rename and the copy
  fs::create_directories(target.parent_path(), ignored);

  const auto& move_in_one_step =
      options.rename_source ? options.rename_source : rename_in_one_step;
  // The rename's own error is not reported: a cross-device move is the usual
  // reason and the copy below covers it. A target that exists already is
  // merged into, never renamed over.
  if (target_exists || !move_in_one_step(source, target)) {
    if (auto copied = copy_into_place(source, target, bundle_id, target_exists, options.copy_file); !copied) {
      common::log_err(kTag, "could not move sandboxed data: " + copied.error().message);
      return;
    }
  }
  // Without the marker the next start merges the source in again, which
  // replaces nothing: only this line is lost.
  if (auto marked = write_marker(target); !marked) {
    common::log_err(kTag, "could not mark the migration finished: " + marked.error().message);
  }
  common::log_out(kTag, "moved sandboxed data to " + target.string());
}

void run(std::string_view bundle_id) { run_with(bundle_id, RunOptions{}); }

}  // namespace shell::sandbox_migration
