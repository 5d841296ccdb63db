// Moves the data of the old sandboxed build into the application data folder.
//
//   shell::sandbox_migration::run("com.tenwick.sorvane");   // first step of start-up
//
// Call on the main thread before anything reads or writes the application data
// directory; nothing else of the program touches it yet. `run` never fails the
// start-up: every outcome is logged under the tag "Migration" and it returns.
//
// The data is moved by one rename where the system allows it. Otherwise it is
// copied into a temporary sibling of the target and renamed into place only
// once complete, so the target either holds the whole copy or does not exist
// and the next start tries again. The sandboxed source is never deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace shell::sandbox_migration {

void run(std::string_view bundle_id);

// Copies the directory `from` into `to` (created with its missing ancestors,
// 0777 before the umask). Regular files keep their contents and permission
// bits; a symbolic link is copied as the file it points to. Sockets, named
// pipes and device files (also when reached through a link) are skipped with a
// "skipped special file" line on standard output. The first other failure ends
// the copy; what was copied so far stays for the caller to remove. Error
// messages read "<path>: <reason>".
common::Status copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// Test seam: `run` with the one-step move replaced. An empty function is the
// system's rename(2). Tests make it fail to drive the copy path.
struct RunOptions {
  std::function<common::Status(const std::filesystem::path& from,
                               const std::filesystem::path& to)>
      rename_source;
};
void run_with(std::string_view bundle_id, const RunOptions& options);

}  // namespace shell::sandbox_migration
