// Copying and renaming whole folders for the start-up data moves
// (shell/sandbox_migration.h, shell/data_folder_move.h): a tree copied file
// by file, a rename that never replaces what is there, and temporary siblings
// named for the process that made them.
//
//   auto temp = folder_copy::own_temporary(parent, "sorvane.moving-");   // ".../sorvane.moving-<pid>"
//   folder_copy::remove_stale_temporaries(parent, "sorvane.moving-");    // those of processes that are gone
//   if (auto st = folder_copy::copy_dir(from, temp); st) st = folder_copy::rename_no_replace(temp, to);
//
// Main thread at start-up, before anything else uses the folders. Error
// messages read "<path>: <reason>".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace shell::folder_copy {

// "not_found", "permission_denied", "disk_full" or "io_error", with the path.
common::Error posix_error(const std::filesystem::path& path, int err);

// Copies the directory `from` into `to` (created with its missing ancestors,
// 0777 before the umask). Regular files keep their contents and permission
// bits; a symbolic link is copied as the file it points to. Sockets, named
// pipes and device files (also when reached through a link) are skipped with a
// "[Migration] skipped special file" line on standard output; a link that
// leads nowhere or to a folder with "skipped dangling link" or "skipped link
// to folder". The first other failure ends the copy; what was copied so far
// stays for the caller to remove.
// `copy_file` copies one file (empty: the real copy; tests make it fail).
using CopyFile = std::function<common::Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
common::Status copy_dir(const std::filesystem::path& from, const std::filesystem::path& to,
                        const CopyFile& copy_file = nullptr);

// rename(2) that never replaces an entry at `to` (another start of the
// program that got there first wins).
common::Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The names in the folder `dir`, "." and ".." left out.
common::Result<std::vector<std::string>> entry_names(const std::filesystem::path& dir);

// Writes `text` into `path` (created 0600 or emptied first; a link there is
// refused), closed before it answers.
common::Status write_small_file(const std::filesystem::path& path, std::string_view text);

// `parent`/<prefix><this process's id>.
std::filesystem::path own_temporary(const std::filesystem::path& parent, std::string_view prefix);

// Removes the entries `parent`/<prefix><pid> whose process is gone (a start cut
// short) or is this one (a reused id). Those of a process that still runs are
// left alone, so two starts at once never delete each other's work. Best
// effort; answers whether there was any.
bool remove_stale_temporaries(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace shell::folder_copy
