// The permission set as the real program enforces it on pages: refusals
// change nothing, granted calls go through, and only the program's own pages
// get a connection at all.
#include <gtest/gtest.h>

#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(PermissionEnforcementTest, RefusedWindowCommandsLeaveTheWindowAsItWas) {
  testkit::RunningApp app;
  for (const std::string label : {"main", "tray-popover", "visualizer"}) {
    SCOPED_TRACE(label);
    auto page = app.page(label);
    ASSERT_TRUE(page);
    // The state is taken before the refused calls and compared after them, so a command that was
    // refused in its reply but still carried out would show.
    const json before = app.window(label);
    for (const std::string cmd : {"plugin:window|hide", "plugin:window|show", "plugin:window|set_focus",
                                  "plugin:window|close", "plugin:updater|check", "plugin:store|clear",
                                  "plugin:store", "plugin:nothing|here"}) {
      // The argument names the main window whichever page is calling, so a popover or visualizer
      // page also tries to act on a window other than its own.
      auto reply = page->invoke(cmd, {{"label", "main"}});
      ASSERT_TRUE(reply) << cmd;
      EXPECT_EQ((*reply)["error"], "Command " + cmd + " not allowed by ACL");
    }
    auto after = app.window(label);
    EXPECT_EQ(after["visible"], before["visible"]);
    EXPECT_EQ(after["focused"], before["focused"]);
    EXPECT_TRUE(app.window("main")["visible"].get<bool>());

    // A granted command on the same page must go through, which shows that the refusals above are
    // not a page that refuses everything.
    auto drag = page->invoke("plugin:window|start_dragging");
    EXPECT_TRUE((*drag)["ok"].get<bool>()) << drag->dump();
    // Here the command itself is granted and the address is what fails, so the refusal has its own
    // wording and does not mention the ACL.
    auto opener = page->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_EQ((*opener)["error"], "Not allowed to open url file:///etc/passwd");
  }
}

TEST(PermissionEnforcementTest, OnlyTheProgramsOwnPagesGetAConnection) {
  testkit::RunningApp app;
  // The cookie is a valid one, which leaves the origin as the only reason for the 403 below.
  auto cookie = testkit::exchange_page_token(app.main_url());
  ASSERT_TRUE(cookie);
  // The second origin has the loopback host but another port, so matching the host alone is not
  // enough. Browsers send "null" for pages with an opaque origin.
  for (const std::string origin : {"http://evil.example", "http://127.0.0.1:1", "null", "file://"}) {
    SCOPED_TRACE(origin);
    int status = 0;
    EXPECT_EQ(testkit::PageClient::connect(app.port(), "main", *cookie, origin, &status), nullptr);
    EXPECT_EQ(status, 403);
  }
}

// The guard a page meets: callers by window, enforced where the program's
// commands are dispatched. A refusal runs nothing.
TEST(PermissionEnforcementTest, AWindowCallsOnlyTheCommandsItsPagesUse) {
  testkit::RunningApp app;
  auto pill = app.page("visualizer");
  auto popover = app.page("tray-popover");
  auto main = app.page("main");
  ASSERT_TRUE(pill && popover && main);
  struct Row {
    testkit::PageClient* page;
    const char* label;
    const char* command;
    bool allowed;
  };
  // The rights differ by window and none contains the others: the visualizer may ask for the VPN
  // state but not the recent list, and the popover the reverse. An unknown command gets the same
  // refusal as a known one, so the reply does not reveal which names exist. The rows borrow the
  // pages, which must outlive them.
  const Row rows[] = {
      {pill.get(), "visualizer", "recent_list", false},
      {pill.get(), "visualizer", "recent_clear", false},
      {pill.get(), "visualizer", "quit_app", false},
      {pill.get(), "visualizer", "no_such_command", false},
      {pill.get(), "visualizer", "get_platform_info", true},
      {pill.get(), "visualizer", "speed_test_vpn_active", true},
      {popover.get(), "tray-popover", "speed_test_vpn_active", false},
      {popover.get(), "tray-popover", "record_dictation_mark", false},
      {popover.get(), "tray-popover", "recent_list", true},
      {main.get(), "main", "recent_list", true},
      {main.get(), "main", "speed_test_vpn_active", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " " + row.command);
    auto reply = row.page->invoke(row.command);
    ASSERT_TRUE(reply);
    const std::string refusal = std::string("Command ") + row.command + " not allowed for window " + row.label;
    if (row.allowed) {
      EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
    } else {
      EXPECT_EQ((*reply)["error"], refusal);
    }
  }
  // The refused quit_app quit nothing.
  EXPECT_TRUE(app.window("main").is_object());
}

TEST(PermissionEnforcementTest, TheProgramsOwnCommandsWorkFromEveryWindow) {
  testkit::RunningApp app;
  // The VPN answer follows from the network's default route, so a tunnel interface such as utun2
  // is set first to make the expected answer true.
  ASSERT_EQ(app.control("/__test/platform", {{"facility", "network"}, {"defaultRouteInterface", "utun2"}}).status,
            200);
  for (const std::string label : {"main", "visualizer"}) {
    auto page = app.page(label);
    auto vpn = page->invoke("speed_test_vpn_active");
    ASSERT_TRUE(vpn);
    EXPECT_EQ((*vpn)["data"], true) << label;
  }
  auto popover = app.page("tray-popover");
  // Quitting comes last because it ends the program that the other calls need. The proof is the
  // process exiting by itself with code 0, so no reply is awaited here.
  popover->send_invoke("quit_app", {{"ignored", true}});
  auto status = app.process().wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
