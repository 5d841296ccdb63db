// The application queries: running applications by bundle identifier,
// System Settings' process id and the frontmost application.
#include "platform/workspace_queries.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

namespace perms = platform::workspace_queries;
using platform::RunningApplication;

// Two entries share one bundle identifier and differ only in process id. The query by identifier
// returns both in list order, while the single process id is the first one's, 310.
TEST(WorkspaceQueries, RunningAndFrontmostApplications) {
  auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
  auto& workspace = testkit::sim(*desktop).workspace();
  const RunningApplication settings_a{"System Settings", "com.apple.systempreferences", 310};
  const RunningApplication settings_b{"System Settings", "com.apple.systempreferences", 311};
  const RunningApplication nameless{"", "", 77};
  workspace.set_running({RunningApplication{"Music", "com.apple.Music", 5}, settings_a, settings_b});

  EXPECT_EQ(perms::running_apps(desktop->workspace(), "com.apple.systempreferences"),
            (std::vector<RunningApplication>{settings_a, settings_b}));
  EXPECT_TRUE(perms::running_apps(desktop->workspace(), "com.spotify.client").empty());
  EXPECT_EQ(perms::running_pid(desktop->workspace()), 310);

  // This application is not in the running list and has neither name nor identifier, yet it is
  // reported as it stands, with its pid.
  workspace.set_frontmost(nameless);
  EXPECT_EQ(perms::frontmost_app(desktop->workspace()), (perms::FrontmostApp{"", "", 77}));
  workspace.set_running({});
  EXPECT_EQ(perms::running_pid(desktop->workspace()), std::nullopt);
  // Emptying the running list also leaves no frontmost application, although nothing reset the one
  // set above.
  EXPECT_EQ(perms::frontmost_app(desktop->workspace()), std::nullopt);
}

}  // namespace
