// What the operating system tells of the machine's memory, its volumes and
// the memory of a process: the on-device engine asks it which packs this
// computer can run, how much disk is free for one, and how much memory its
// model servers hold.
//
//   auto& info = app.desktop().system_info();
//   if (auto memory = info.memory()) use(memory->total_bytes, memory->available_bytes);
//   if (auto points = info.mount_points()) ...;        // in the system's listing order
//   auto space = info.volume_space("/home");           // of the volume mounted there
//   auto rss = info.resident_bytes(pid);               // nothing: no such process
//
// Every figure is in bytes. A failed query answers nothing; none throws. Any
// thread; nothing is cached, each call reads the system again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MemoryFigures {
  uint64_t total_bytes = 0;      // installed memory the system can use
  uint64_t available_bytes = 0;  // memory a new program could take without swapping
};

struct VolumeSpace {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;  // what an unprivileged program may still write
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // Nothing when the system's figures cannot be read.
  virtual std::optional<MemoryFigures> memory() const = 0;
  // The mount points of the mounted volumes, in the system's order (a later
  // mount over the same point comes later); nothing when the list cannot be
  // read.
  virtual std::optional<std::vector<std::string>> mount_points() const = 0;
  // The capacity of the volume mounted at `mount_point`; nothing when it
  // cannot be asked.
  virtual std::optional<VolumeSpace> volume_space(const std::string& mount_point) const = 0;
  // Resident memory of the process; nothing when it does not exist (or no
  // longer) or cannot be read.
  virtual std::optional<uint64_t> resident_bytes(pid_t pid) const = 0;
};

}  // namespace platform
