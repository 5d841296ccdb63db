// Launch at login: bringing the system login item in line with the setting at
// start, leftovers of older builds, and what a refusal by the system leaves.
#include "shell/login_item.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/login_item.h"
#include "platform/sim/login_item_sim.h"
#include "shell/captured_stdout.h"
#include "host/settings.h"
#include "shell/shell_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::LoginItemStatus;
using shelltest::ShellHarness;

std::vector<std::string> system_changes(const ShellHarness& shell) {
  std::vector<std::string> out;
  for (const auto& call : shell.sim().calls("login_item")) {
    if (call["call"] != "status") out.push_back(call["call"].get<std::string>());
  }
  return out;
}

TEST(LoginItemTest, StartUpBringsTheSystemInLineWithTheSetting) {
  struct Row {
    const char* name;
    LoginItemStatus status;
    bool wanted;
    std::optional<int> refusal;
    std::vector<std::string> changes;
    LoginItemStatus after;
    std::optional<bool> stored_after;  // what "launchAtLogin" holds afterwards; nothing: not written
  };
  using S = LoginItemStatus;
  const Row rows[] = {
      {"off and wanted off", S::NotRegistered, false, std::nullopt, {}, S::NotRegistered, std::nullopt},
      {"on and wanted off", S::Enabled, false, std::nullopt, {"unregister"}, S::NotRegistered, std::nullopt},
      {"awaiting approval and wanted on", S::RequiresApproval, true, std::nullopt, {}, S::RequiresApproval,
       std::nullopt},
      {"awaiting approval and wanted off", S::RequiresApproval, false, std::nullopt, {"unregister"},
       S::NotRegistered, std::nullopt},
      {"not found and wanted on", S::NotFound, true, std::nullopt, {"register"}, S::Enabled, std::nullopt},
      {"refused when wanted on", S::NotRegistered, true, 11, {"register"}, S::NotRegistered, false},
      {"refused when wanted off", S::Enabled, false, 2, {"unregister"}, S::Enabled, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ShellHarness shell({.run_setup = false});
    auto page = shell.page("main");
    ASSERT_TRUE(page);
    page->listen("setting-changed");
    // The bridge reads a page's frames in order: once a command sent after
    // the listen request is answered, the page is listening.
    ASSERT_TRUE(page->invoke("has_account_session", json::object(), 5s));
    auto& sim = shell.sim().login_item();
    sim.set_status(r.status);
    if (r.refusal) sim.fail_next(*r.refusal);
    shelltest::CapturedStdout out;

    shell::login_item::sync(shell.app(), r.wanted);

    EXPECT_EQ(system_changes(shell), r.changes);
    EXPECT_EQ(sim.status(), r.after);
    auto settings = shell.data_dir() / "settings.json";
    if (r.stored_after) {
      ASSERT_TRUE(std::filesystem::exists(settings));
      EXPECT_EQ(json::parse(testkit::read_file(settings))["launchAtLogin"], *r.stored_after);
      auto ev = page->next_event(2s);
      ASSERT_TRUE(ev);
      EXPECT_EQ((*ev)["payload"], (json{{"key", "launchAtLogin"}, {"value", *r.stored_after}}));
      EXPECT_EQ(out.lines_starting("[Settings] Launch at login (").size(), 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(settings));
      EXPECT_FALSE(page->next_event(100ms)) << "a window was told of a change nobody made";
      EXPECT_TRUE(out.lines_starting("[Settings] ").empty());
    }
  }
}

TEST(LoginItemTest, ASetFromTheSettingsGoesStraightToTheSystem) {
  ShellHarness shell({.run_setup = false});
  shell.sim().login_item().set_status(LoginItemStatus::Enabled);
  // Asked for what the system already has: registered once more, no status read first.
  shell::login_item::set(shell.app(), true);
  auto calls = shell.sim().calls("login_item");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["call"], "register");
}

TEST(LoginItemTest, ALaunchAgentOfAnOlderBuildIsRemovedOnceAndOnlyIt) {
  ShellHarness shell({.run_setup = false});
  const auto agents = shell.home().path() / "Library" / "LaunchAgents";
  testkit::write_file(agents / "Sorvane.plist", "<plist/>");
  testkit::write_file(agents / "com.example.other.plist", "<plist/>");
  shell::login_item::sync(shell.app(), true);
  EXPECT_FALSE(std::filesystem::exists(agents / "Sorvane.plist"));
  EXPECT_TRUE(std::filesystem::exists(agents / "com.example.other.plist"));
  EXPECT_EQ(system_changes(shell), std::vector<std::string>{"register"});
  // A later start finds nothing left to remove and nothing to change.
  shell.sim().login_item().set_status(LoginItemStatus::Enabled);
  shell::login_item::sync(shell.app(), true);
  EXPECT_EQ(system_changes(shell), std::vector<std::string>{"register"});
}

}  // namespace
