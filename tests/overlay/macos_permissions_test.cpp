// The application and permission queries: the automation check's event and
// its answers, running applications by bundle identifier, System Settings'
// process id and the frontmost application.
#include "overlay/macos_permissions.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

namespace perms = overlay::macos_permissions;
using perms::AutomationAccess;
using platform::RunningApplication;

// The same kind of table as for a single question: set a code, ask, then look at the result, the
// event named in the call and the log line.
TEST(MacosPermissions, TheAutomationCheckAndItsAnswers) {
  struct Row {
    std::string bundle;
    int code;
    bool ask;
    AutomationAccess access;
    std::string event;  // "class/id" asked about
    bool logged;
  };
  // The two rows with code 0 differ in the ask flag, so both the quiet check and the asking one
  // are seen to pass it on unchanged.
  const std::vector<Row> rows{
      {"com.apple.Music", 0, false, AutomationAccess::Granted, "hook/Paus", false},
      {"com.spotify.client", 0, true, AutomationAccess::Granted, "****/****", false},
      {"com.spotify.client", -1744, false, AutomationAccess::NotDetermined, "****/****", false},
      {"com.apple.Music", -1743, false, AutomationAccess::Denied, "hook/Paus", false},
      {"com.apple.Music", -600, false, AutomationAccess::NoAnswer, "hook/Paus", false},
      {"com.apple.systemevents", -50, false, AutomationAccess::NoAnswer, "****/****", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundle + " " + std::to_string(row.code));
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& sim = testkit::sim(*desktop);
    sim.scripting().set_automation(row.bundle, row.code);
    // Captures from here to the end of the row, so a line logged for an earlier row cannot satisfy
    // the search below.
    testkit::CapturedStderr err;
    EXPECT_EQ(perms::automation(desktop->scripting(), row.bundle, row.ask), row.access);
    // at(0) throws when no call was recorded, so a check that skips the facility fails instead of
    // passing unnoticed.
    const auto call = sim.calls("scripting").at(0);
    EXPECT_EQ(call["eventClass"].get<std::string>() + "/" + call["eventId"].get<std::string>(), row.event);
    EXPECT_EQ(call["ask"], row.ask);
    const std::string line = "[Permissions] Automation check for " + row.bundle + " returned " + std::to_string(row.code);
    EXPECT_EQ(err.text().find(line) != std::string::npos, row.logged);
  }
  EXPECT_EQ(perms::to_string(AutomationAccess::NotDetermined), "notDetermined");
}

// Walks one workspace through three states: two processes sharing a bundle identifier, a frontmost
// application without a name, and nothing running.
TEST(MacosPermissions, RunningAndFrontmostApplications) {
  auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
  auto& workspace = testkit::sim(*desktop).workspace();
  const RunningApplication settings_a{"System Settings", "com.apple.systempreferences", 310};
  const RunningApplication settings_b{"System Settings", "com.apple.systempreferences", 311};
  // Empty name and identifier, so only the process id tells this application from a missing one.
  const RunningApplication nameless{"", "", 77};
  workspace.set_running({RunningApplication{"Music", "com.apple.Music", 5}, settings_a, settings_b});

  // Both processes are expected, in list order; a lookup that stops at the first match would fail
  // here.
  EXPECT_EQ(perms::running_apps(desktop->workspace(), "com.apple.systempreferences"),
            (std::vector<RunningApplication>{settings_a, settings_b}));
  EXPECT_TRUE(perms::running_apps(desktop->workspace(), "com.spotify.client").empty());
  // No bundle identifier is passed: the lookup is for System Settings, and of 310 and 311 the
  // first listed wins.
  EXPECT_EQ(perms::running_pid(desktop->workspace()), 310);

  workspace.set_frontmost(nameless);
  // Empty strings are passed through as they are, not turned into "no frontmost application".
  EXPECT_EQ(perms::frontmost_app(desktop->workspace()), (perms::FrontmostApp{"", "", 77}));
  // Emptying the list has to take away the frontmost application as well, although it was set
  // separately above.
  workspace.set_running({});
  EXPECT_EQ(perms::running_pid(desktop->workspace()), std::nullopt);
  EXPECT_EQ(perms::frontmost_app(desktop->workspace()), std::nullopt);
}

}  // namespace
