// Simulated workspace: Finder is running and frontmost until a test says
// otherwise.
//
//   desktop.sim()->workspace().set_frontmost(platform::RunningApplication{"Safari", "com.apple.Safari", 612});
//   desktop.sim()->workspace().set_frontmost(std::nullopt);   // nothing is frontmost
//
// A frontmost application that is not among the running ones joins them.
// Records {"call": "frontmost_application"} and {"call": "running_applications"}.
//
// Controls (POST /__test/platform):
//   {"facility": "workspace", "frontmost": {"name": "Safari", "bundleId": "com.apple.Safari", "pid": 612}}
//   {"facility": "workspace", "frontmost": null}
//   {"facility": "workspace", "running": [{"name": ..., "bundleId": ..., "pid": ...}, ...]}
// ("running" is applied first when both are given).
#pragma once

#include <memory>
#include <optional>

#include "platform/sim/sim.h"
#include "platform/workspace.h"

namespace platform::sim {

class SimWorkspace : public Workspace, public SimFacility {
 public:
  virtual void set_frontmost(std::optional<RunningApplication> app) = 0;
  virtual void set_running(std::vector<RunningApplication> apps) = 0;
  // Finder, frontmost and alone.
  static RunningApplication default_application();
};

std::shared_ptr<SimWorkspace> make_workspace(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
