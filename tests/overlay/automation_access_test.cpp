// The one automation question: the event it names for each application, how
// the scripting facility's codes read, and their text.
#include "overlay/automation_access.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

namespace automation_access = overlay::automation_access;
using automation_access::AutomationAccess;

// Each row sets the code the simulated scripting facility returns, asks once, then compares the
// answer, the recorded call and stderr.
TEST(AutomationAccess, TheCheckAndItsAnswers) {
  struct Row {
    std::string bundle;
    int code;
    bool ask;
    AutomationAccess access;
    std::string event;  // "class/id" asked about
    bool logged;
  };
  // Music is asked about a concrete event, the other two bundles about the wildcard pair. Codes 0,
  // -1744 and -1743 have answers of their own; -600 and -50 both read as NoAnswer, but only -50 is
  // logged.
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
    // A new desktop per row keeps the call log down to this row's question, which is why entry 0
    // is the right one below.
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& sim = testkit::sim(*desktop);
    // The application has to be listed as running: the next test expects NoAnswer without it, even
    // for code 0.
    sim.workspace().set_running({platform::RunningApplication{"Player", row.bundle, 640}});
    sim.scripting().set_automation(row.bundle, row.code);
    testkit::CapturedStderr err;
    EXPECT_EQ(automation_access::automation(desktop->scripting(), row.bundle, row.ask), row.access);
    const auto call = sim.calls("scripting").at(0);
    EXPECT_EQ(call["eventClass"].get<std::string>() + "/" + call["eventId"].get<std::string>(), row.event);
    EXPECT_EQ(call["ask"], row.ask);
    const std::string line = "[Permissions] Automation check for " + row.bundle + " returned " + std::to_string(row.code);
    // Compared in both directions, so a row also fails when an expected code such as -1743 writes
    // a log line.
    EXPECT_EQ(err.text().find(line) != std::string::npos, row.logged);
  }
}

// The code is 0, which would read as Granted, and the user may be asked; the application's absence
// still decides the answer.
TEST(AutomationAccess, AnApplicationThatDoesNotRunHasNoAnswer) {
  auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
  testkit::sim(*desktop).scripting().set_automation("com.apple.Music", 0);
  EXPECT_EQ(automation_access::automation(desktop->scripting(), "com.apple.Music", true), AutomationAccess::NoAnswer);
}

TEST(AutomationAccess, TextsOfTheRowsAndTheCache) {
  // NoAnswer shares its text with NotDetermined, so the text cannot be turned back into the exact
  // answer.
  const std::pair<AutomationAccess, std::string_view> texts[] = {{AutomationAccess::Granted, "granted"},
                                                                 {AutomationAccess::NotDetermined, "notDetermined"},
                                                                 {AutomationAccess::Denied, "denied"},
                                                                 {AutomationAccess::NoAnswer, "notDetermined"}};
  for (const auto& [a, text] : texts) EXPECT_EQ(automation_access::to_string(a), text);
}

}  // namespace
