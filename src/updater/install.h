// Putting a verified update package in place of the installed program.
//
//   updater::InstallTarget target{.root = "/opt/sorvane", .program = "sorvane"};
//   auto st = updater::install_package(package_bytes, target);
//   // then start target.root / target.program again
//
// Only a folder the program owns is ever replaced: its installation folder,
// laid out by the install step ("cmake --install", see README.md) with the
// marker file INSTALLATION_MARKER beside the program. A program run from
// anywhere else (a build folder, ~/.local/bin) refuses to update itself,
// saying why, and nothing on disk changes.
//
// The package is a gzip-compressed tar archive holding one folder: the new
// installation (given the marker when it does not bring one). It is unpacked into a temporary folder beside the installed
// one (same file system), checked to hold the program, and exchanged with the
// installed folder in one atomic rename; where the file system cannot
// exchange, the installed folder is moved aside into a second temporary
// folder and the new one moved into its place, and moved back when that
// fails. The installed folder is never changed before the new one is
// completely unpacked, so a broken archive leaves it untouched.
//
// Unpacking refuses absolute names, "..", writing through symbolic links,
// hard links and device or pipe entries; permissions are kept without
// set-id bits or group and world write. What it writes is bounded: at most
// `max_unpacked_bytes`, and never more than the free space of the folder it
// unpacks into leaves beyond a reserve, and at most `max_unpacked_entries`
// entries (files, folders and links); a package that would write more is
// refused as soon as it passes a bound.
//
// When the folder that holds the installation cannot be written, the exchange
// is handed to `privileged` with the three paths as arguments (nothing is
// ever written into a script); without one the install fails.
//
// Blocking: call from the blocking pool.
#pragma once

#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updater {

// The exchange done with raised rights: put `replacement` where `installed`
// is, keeping the old folder in `backup_dir` until it succeeded.
using PrivilegedExchange = std::function<common::Status(
    const std::filesystem::path& installed, const std::filesystem::path& replacement,
    const std::filesystem::path& backup_dir)>;

// The file that marks a folder as the program's own installation folder.
inline constexpr std::string_view INSTALLATION_MARKER = ".sorvane-installation";
// What a package may unpack to at most.
inline constexpr uint64_t MAX_UNPACKED_BYTES = uint64_t{1} << 30;  // 1 GiB
// What a package may hold at most: an installation is a few dozen files.
inline constexpr size_t MAX_UNPACKED_ENTRIES = 10'000;
// Free space an installation leaves on the disk it unpacks to.
inline constexpr uint64_t FREE_SPACE_RESERVE = uint64_t{64} << 20;  // 64 MiB

struct InstallTarget {
  std::filesystem::path root;  // the installed folder, replaced as a whole
  std::string program;         // the executable inside it, by its relative path
  PrivilegedExchange privileged;
  bool atomic_exchange = true;  // false: always move aside and back (tests of that road)
  // Whether the folder holding the installation may be written; nothing: access(2).
  std::function<bool(const std::filesystem::path&)> may_write;
  uint64_t max_unpacked_bytes = MAX_UNPACKED_BYTES;
  size_t max_unpacked_entries = MAX_UNPACKED_ENTRIES;
  // The bytes free for the program in a folder; nothing: statvfs(3).
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space;
};

// Why `root` is not a folder an update may replace, or nothing when it is one.
std::optional<std::string> not_an_installation(const std::filesystem::path& root);

common::Status install_package(std::string_view package, const InstallTarget& target);

}  // namespace updater
