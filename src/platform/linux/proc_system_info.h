// SystemInfo on Linux, from the proc file system and statvfs:
//   memory          /proc/meminfo: MemTotal and MemAvailable
//   mount points    /proc/self/mounts, the second field with its octal escapes
//                   (\040 space, \011 tab, \012 line feed, \134 backslash) undone
//   volume space    statvfs: blocks × fragment size; available = f_bavail
//   resident memory /proc/<pid>/status: VmRSS (a zombie has none: 0)
//
// The readers of the three texts are exposed for tests. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"

namespace platform {

std::shared_ptr<SystemInfo> proc_system_info();

// Nothing unless both MemTotal and MemAvailable are there ("<n> kB").
std::optional<MemoryFigures> parse_meminfo(std::string_view text);
// The mount point of every well-formed line, unescaped, in order.
std::vector<std::string> parse_mount_points(std::string_view text);
// VmRSS in bytes; 0 when the status has no VmRSS line (a zombie or a kernel
// thread); nothing when the text is not a process status.
std::optional<uint64_t> parse_resident_bytes(std::string_view status_text);

}  // namespace platform
