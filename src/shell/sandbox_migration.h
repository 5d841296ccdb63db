// Moves the data of the old sandboxed build into the application data folder
// (platform::app_data_dir()).
//
//   shell::sandbox_migration::run("com.tenwick.sorvane");   // start-up, right after data_folder_move::run()
//
// Call on the main thread before anything reads or writes the application data
// directory; nothing else of the program touches it yet. `run` never fails the
// start-up: every outcome is logged under the tag "Migration" and it returns.
//
// The data is moved by one rename where the system allows it. Otherwise it is
// copied into a temporary sibling of the target and renamed into place only
// once complete. A finished migration leaves the marker file
// ".sandbox-migration-done" in the target; until it is there every start tries
// again, as long as the target is missing or an empty folder. A target that
// holds data (the program wrote there since a failed copy, or an earlier
// migration lost its marker) is never merged into, which could bring back
// what the user deleted since: it is marked done and the old data stays in
// the source, with a line saying where. A target that is not a folder of its
// own (a file, a link) is left alone. The sandboxed source is never deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "shell/folder_copy.h"

namespace shell::sandbox_migration {

void run(std::string_view bundle_id);

inline constexpr std::string_view DONE_MARKER = ".sandbox-migration-done";

using CopyFile = folder_copy::CopyFile;  // see folder_copy::copy_dir

// Test seam: `run` with the one-step move replaced. An empty function is the
// system's rename(2). Tests make it fail to drive the copy path.
struct RunOptions {
  std::function<common::Status(const std::filesystem::path& from,
                               const std::filesystem::path& to)>
      rename_source;
  CopyFile copy_file;  // see folder_copy::copy_dir
};
void run_with(std::string_view bundle_id, const RunOptions& options);

}  // namespace shell::sandbox_migration
