// Simulated machine figures: 16 GiB installed with 8 GiB available, one
// volume "/" of 512 GiB with 256 GiB free, and no process memory, until a
// test says otherwise.
//
//   auto& info = desktop.sim()->system_info();
//   info.set_memory(platform::MemoryFigures{8 * GiB, 6 * GiB});      // std::nullopt: unreadable
//   info.set_volumes({{"/", {512 * GiB, 100 * GiB}}, {"/home", {...}}});
//   info.set_resident_bytes(pid, 123456);                            // std::nullopt: gone again
//   info.set_resident_bytes_of_others(64 * MiB);                     // every process without its own
//
// The dump shows the figures. Controls (POST /__test/platform):
//   {"facility": "system_info", "totalMemoryBytes": n, "availableMemoryBytes": n}
//   {"facility": "system_info", "volumes": [{"mountPoint": "/", "totalBytes": n, "availableBytes": n}, ...]}
//   {"facility": "system_info", "residentBytes": n or null, "pid": p}  one process's resident memory;
//                                                  without "pid", every process without a figure of its own
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/system_info.h"

namespace platform::sim {

class SimSystemInfo : public SystemInfo, public SimFacility {
 public:
  using Volume = std::pair<std::string, VolumeSpace>;  // mount point, its space
  virtual void set_memory(std::optional<MemoryFigures> memory) = 0;
  // In listing order; std::nullopt: the list cannot be read.
  virtual void set_volumes(std::optional<std::vector<Volume>> volumes) = 0;
  virtual void set_resident_bytes(pid_t pid, std::optional<uint64_t> bytes) = 0;
  // The figure of every process set_resident_bytes gave none; std::nullopt: none.
  virtual void set_resident_bytes_of_others(std::optional<uint64_t> bytes) = 0;
};

std::shared_ptr<SimSystemInfo> make_system_info();

}  // namespace platform::sim
