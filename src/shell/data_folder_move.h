// Moves the data folder earlier builds kept in HOME/Library/Application
// Support/com.tenwick.sorvane (platform::library_data_dir()) to the XDG data
// folder, $XDG_DATA_HOME/sorvane (platform::xdg_data_dir()).
//
//   shell::data_folder_move::run();   // the first step of start-up
//
// Call on the main thread before anything reads or writes the data folder.
// It never fails the start-up: outcomes are logged under the tag "Migration".
//
// Where both folders are on one file system the old one is renamed into
// place. Otherwise it is copied into a temporary sibling of the new one
// ("sorvane.moving-<pid>"), which gets the marker MOVED_MARKER (the old
// folder's device and inode) and goes into place by one rename once complete
// and on the disk; only then is the old folder renamed aside
// ("com.tenwick.sorvane.removing-<pid>") and removed. So the old folder stays
// whole until a whole copy is in place:
// - a start cut short during the copy leaves the old folder and a temporary
//   copy, which the next start removes (its process is gone) and makes again;
// - a start cut short after the copy went into place leaves both folders:
//   the next start finds the marker naming that very old folder and removes it
//   (a leftover renamed aside is removed the same way);
// - a failed copy leaves the old folder where it was, and the program uses it
//   there (platform::app_data_dir()) until a later start moves it.
// The two folders present otherwise (the new one holds data of its own):
// neither is touched, and one line on standard error says where the old data
// stays, once for that old folder (KEPT_MARKER in the new folder remembers
// it). Parents the old folder leaves empty (Application Support, Library) go
// with it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "shell/folder_copy.h"

namespace shell::data_folder_move {

inline constexpr std::string_view MOVED_MARKER = ".moved-from-library";
inline constexpr std::string_view KEPT_MARKER = ".library-data-kept";

void run();

// Test seam: `run` with the one-step rename replaced (an empty function is
// the system's rename without replacing; tests make it fail to drive the
// copy), the copy of one file replaced, and a start that ends right after the
// copy went into place, as one cut short there would.
struct RunOptions {
  std::function<common::Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  folder_copy::CopyFile copy_file;
  bool stop_after_copy = false;
};
void run_with(const RunOptions& options);

}  // namespace shell::data_folder_move
