#include "shell/sandbox_migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/log.h"
#include "platform/paths.h"
#include "shell/folder_copy.h"

namespace shell::sandbox_migration {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "Migration";

common::Status rename_in_one_step(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return folder_copy::posix_error(to, errno);
  return common::ok_status();
}

std::string temp_prefix(std::string_view bundle_id) {
  return std::string(bundle_id) + ".migrating-";
}

// Moves what `from` holds into `into` where `into` has no entry of that name;
// folders both have are merged the same way. An entry `into` already has
// stays as it is (the program wrote it after the earlier attempt).
common::Status merge_into(const fs::path& from, const fs::path& into) {
  auto names = folder_copy::entry_names(from);
  if (!names) return names.take_error();
  for (const auto& name : *names) {
    struct stat have {}, add {};
    if (::lstat((into / name).c_str(), &have) != 0) {
      if (errno != ENOENT) return folder_copy::posix_error(into / name, errno);
      if (auto st = folder_copy::rename_no_replace(from / name, into / name); !st) return st;
      continue;
    }
    if (::lstat((from / name).c_str(), &add) != 0) return folder_copy::posix_error(from / name, errno);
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
  folder_copy::remove_stale_temporaries(parent, temp_prefix(bundle_id));
  const fs::path temp = folder_copy::own_temporary(parent, temp_prefix(bundle_id));

  common::Status status = folder_copy::copy_dir(source, temp, copy_file);
  if (status) status = target_exists ? merge_into(temp, target) : folder_copy::rename_no_replace(temp, target);
  std::error_code ec;
  fs::remove_all(temp, ec);  // after a merge: what the target had already
  return status;
}

common::Status write_marker(const fs::path& target) { return folder_copy::write_small_file(target / DONE_MARKER, ""); }

}  // namespace

void run_with(std::string_view bundle_id, const RunOptions& options) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const auto data = platform::app_data_dir();
  if (!data) return;
  const std::string id(bundle_id);
  const fs::path target = *data;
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
