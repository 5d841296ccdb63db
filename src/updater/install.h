// Putting a verified update package in place of the installed program.
//
//   updater::InstallTarget target{.root = "/opt/sorvane", .program = "sorvane"};
//   auto st = updater::install_package(package_bytes, target);
//   // then start target.root / target.program again
//
// The package is a gzip-compressed tar archive holding one folder: the new
// installation. It is unpacked into a temporary folder beside the installed
// one (same file system), checked to hold the program, and exchanged with the
// installed folder in one atomic rename; where the file system cannot
// exchange, the installed folder is moved aside into a second temporary
// folder and the new one moved into its place, and moved back when that
// fails. The installed folder is never changed before the new one is
// completely unpacked, so a broken archive leaves it untouched.
//
// Unpacking refuses absolute names, "..", writing through symbolic links,
// hard links and device or pipe entries; permissions are kept without
// set-id bits or group and world write.
//
// When the folder that holds the installation cannot be written, the exchange
// is handed to `privileged` with the three paths as arguments (nothing is
// ever written into a script); without one the install fails.
//
// Blocking: call from the blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updater {

// The exchange done with raised rights: put `replacement` where `installed`
// is, keeping the old folder in `backup_dir` until it succeeded.
using PrivilegedExchange = std::function<common::Status(
    const std::filesystem::path& installed, const std::filesystem::path& replacement,
    const std::filesystem::path& backup_dir)>;

struct InstallTarget {
  std::filesystem::path root;  // the installed folder, replaced as a whole
  std::string program;         // the executable inside it, by its relative path
  PrivilegedExchange privileged;
  bool atomic_exchange = true;  // false: always move aside and back (tests of that road)
  // Whether the folder holding the installation may be written; nothing: access(2).
  std::function<bool(const std::filesystem::path&)> may_write;
};

common::Status install_package(std::string_view package, const InstallTarget& target);

}  // namespace updater
