// The meeting screen-hints switch of Settings and the Meetings page: the core
// stores it for the recorder to read, and the page's value survives a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/shell_harness.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(ScreenHintsCommand, StoresTheSwitchInTheSettingsFile) {
  shelltest::ShellHarness shell({.settings = {{"meetingMode", "local"}}});
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  for (bool enabled : {true, false, true}) {
    auto reply = main->invoke("meeting_screen_hints_set", {{"enabled", enabled}}, 5s);
    ASSERT_TRUE(reply);
    ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
    EXPECT_EQ((*reply)["data"], nullptr);
    auto stored = json::parse(testkit::read_file(shell.data_dir() / "settings.json"));
    EXPECT_EQ(stored["meetingScreenHints"], enabled);
    EXPECT_EQ(stored["meetingMode"], "local") << "the other settings stay";
  }
}

TEST(ScreenHintsCommand, RefusesAnythingButABoolean) {
  shelltest::ShellHarness shell;
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  auto reply = main->invoke("meeting_screen_hints_set", {{"enabled", "yes"}}, 5s);
  ASSERT_TRUE(reply);
  EXPECT_FALSE((*reply)["ok"].get<bool>());
  const auto file = shell.data_dir() / "settings.json";
  if (std::filesystem::exists(file)) {
    EXPECT_FALSE(json::parse(testkit::read_file(file)).contains("meetingScreenHints"));
  }
}

}  // namespace
