#include "shell/data_folder_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/log.h"
#include "platform/paths.h"

namespace shell::data_folder_move {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "Migration";

std::string moving_prefix() { return std::string(platform::DATA_FOLDER_NAME) + ".moving-"; }
std::string removing_prefix() { return std::string(platform::BUNDLE_ID) + ".removing-"; }

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "<device>:<inode>" of the folder at `p` (links followed): which folder a
// marker speaks of, whatever it holds.
std::string identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A marker's text, or "" when there is no such small regular file.
std::string read_marker(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Application Support, then Library, each only while empty.
void remove_empty_parents(const fs::path& old) {
  fs::path p = old.parent_path();
  for (int i = 0; i < 2 && ::rmdir(p.c_str()) == 0; ++i) p = p.parent_path();
}

// The old folder leaves its place in one step, then is deleted; what a cut
// deletion leaves aside goes at the next start.
common::Status remove_old(const fs::path& old) {
  const fs::path aside = folder_copy::own_temporary(old.parent_path(), removing_prefix());
  if (::rename(old.c_str(), aside.c_str()) != 0) return folder_copy::posix_error(old, errno);
  std::error_code ec;
  fs::remove_all(aside, ec);
  if (ec) return folder_copy::posix_error(aside, ec.value());
  remove_empty_parents(old);
  return common::ok_status();
}

// Everything written so far on the file system that holds `dir` reaches the
// disk: the copy is there before the old folder goes.
common::Status sync_disk(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder_copy::posix_error(dir, errno);
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return folder_copy::posix_error(dir, err);
  return common::ok_status();
}

// The old folder copied into a temporary sibling of the target, marked with
// the old folder's identity and renamed into place.
common::Status copy_into_place(const fs::path& old, const fs::path& target, const std::string& id,
                               const RunOptions& options) {
  const fs::path temp = folder_copy::own_temporary(target.parent_path(), moving_prefix());
  common::Status status = folder_copy::copy_dir(old, temp, options.copy_file);
  if (status) status = folder_copy::write_small_file(temp / MOVED_MARKER, id);
  // The folder keeps its own mode: a private one stays private.
  struct stat st {};
  if (status && ::stat(old.c_str(), &st) == 0 && ::chmod(temp.c_str(), st.st_mode & 07777) != 0) {
    status = folder_copy::posix_error(temp, errno);
  }
  if (status) status = folder_copy::rename_no_replace(temp, target);
  if (!status) {
    std::error_code ec;
    fs::remove_all(temp, ec);
  }
  return status;
}

void finish(const fs::path& old, const fs::path& target) {
  if (auto synced = sync_disk(target); !synced) {
    common::log_err(kTag, "the data is in " + target.string() + " now; the old folder " + old.string() +
                              " stays until the next start, as the copy may not be on the disk yet (" +
                              synced.error().message + ")");
    return;
  }
  if (auto removed = remove_old(old); !removed) {
    common::log_err(kTag, "the data is in " + target.string() + " now, but the old folder could not be removed (" +
                              removed.error().message + "); the next start tries again");
    return;
  }
  common::log_out(kTag, "moved the data folder from " + old.string() + " to " + target.string());
}

// Both folders hold data: neither is touched, and the user hears of it once.
void keep_both(const fs::path& old, const fs::path& target, const std::string& id) {
  if (read_marker(target / KEPT_MARKER) == id) return;
  common::log_err(kTag, "the data folder is " + target.string() + "; older data stays in " + old.string() +
                            ": move what you need from it while Sorvane is not running, then remove it");
  (void)folder_copy::write_small_file(target / KEPT_MARKER, id);
}

}  // namespace

void run_with(const RunOptions& options) {
  const auto old_place = platform::library_data_dir();
  const auto new_place = platform::xdg_data_dir();
  if (!old_place || !new_place || *old_place == *new_place) return;
  const fs::path& old = *old_place;
  const fs::path& target = *new_place;

  folder_copy::remove_stale_temporaries(target.parent_path(), moving_prefix());
  const bool aside = folder_copy::remove_stale_temporaries(old.parent_path(), removing_prefix());
  if (!is_folder(old)) {
    if (aside) remove_empty_parents(old);
    return;
  }
  const std::string id = identity(old);

  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // An earlier start copied this very folder into place and was cut short
    // before the old one went.
    if (!id.empty() && read_marker(target / MOVED_MARKER) == id) return finish(old, target);
    std::error_code ec;
    const bool empty = S_ISDIR(st.st_mode) && fs::is_empty(target, ec) && !ec;
    if (!empty || ::rmdir(target.c_str()) != 0) return keep_both(old, target, id);
  }

  std::error_code ignored;  // a missing parent shows in the rename and the copy
  fs::create_directories(target.parent_path(), ignored);
  auto rename = options.rename;
  if (!rename) rename = folder_copy::rename_no_replace;
  // The rename's own error is not reported: another file system is the usual
  // reason, and the copy covers it.
  if (rename(old, target)) {
    remove_empty_parents(old);
    common::log_out(kTag, "moved the data folder from " + old.string() + " to " + target.string());
    return;
  }
  if (auto copied = copy_into_place(old, target, id, options); !copied) {
    common::log_err(kTag, "could not move the data folder to " + target.string() + " (" + copied.error().message +
                              "); it stays in " + old.string() + " for now");
    return;
  }
  if (options.stop_after_copy) return;
  finish(old, target);
}

void run() { run_with(RunOptions{}); }

}  // namespace shell::data_folder_move
