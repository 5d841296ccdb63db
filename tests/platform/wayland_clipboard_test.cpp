// The Wayland module against a headless sway: the compositor's data-control
// clipboard read and written by the program and by another client (wl-copy,
// wl-paste) the other way round, its change count, and a paste seen when
// another client asks for what we own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/linux/x11_pasteboard.h"
#include "platform/wayland_module.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/sway_session.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* WL_COPY = "/usr/bin/wl-copy";
constexpr const char* WL_PASTE = "/usr/bin/wl-paste";

std::optional<std::string> pasted(const std::string& display, const char* type = "text/plain;charset=utf-8") {
  auto child = testkit::ChildProcess::spawn(
      {.argv = {WL_PASTE, "--no-newline", "--type", type}, .env = {{"WAYLAND_DISPLAY", display}}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

TEST(WaylandClipboardTest, TheCompositorsClipboardIsOwnedReadAndWatched) {
  for (const char* tool : {WL_COPY, WL_PASTE}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::string why;
  auto sway = testkit::SwaySession::start(&why);
  if (!sway) GTEST_SKIP() << why;
  testkit::ScopedEnv display("WAYLAND_DISPLAY", sway->wayland_display());

  auto wayland = platform::open_wayland({}, &why);
  ASSERT_TRUE(wayland) << why;
  EXPECT_NE(std::find(wayland->protocols.begin(), wayland->protocols.end(), "zwlr_data_control_manager_v1"),
            wayland->protocols.end());
  ASSERT_NE(wayland->clipboard, nullptr) << why;
  ASSERT_NE(wayland->keyboard, nullptr) << why;
  auto pasteboard = platform::selection_pasteboard(wayland->clipboard);

  // Ours, read by another client in every text type and as HTML.
  const int64_t before = pasteboard->change_count();
  const int64_t cleared = pasteboard->clear_contents();
  EXPECT_EQ(cleared, before + 1);
  ASSERT_TRUE(pasteboard->set_string("héllo wörld", platform::pasteboard_type::PLAIN_TEXT));
  ASSERT_TRUE(pasteboard->set_string("<b>héllo</b>", platform::pasteboard_type::HTML));
  EXPECT_EQ(pasteboard->change_count(), cleared) << "what we serve changed, not who owns it";
  EXPECT_EQ(pasted(sway->wayland_display()), "héllo wörld");
  EXPECT_EQ(pasted(sway->wayland_display(), "UTF8_STRING"), "héllo wörld");
  EXPECT_EQ(pasted(sway->wayland_display(), "text/html"), "<b>héllo</b>");

  // A paste seen: the watch fires once another client asks.
  std::atomic<int> seen{0};
  ASSERT_TRUE(pasteboard->watch_paste([&] { ++seen; }));
  EXPECT_EQ(pasted(sway->wayland_display()), "héllo wörld");
  ASSERT_TRUE(testkit::eventually([&] { return seen.load() == 1; }, 5s));

  // Another client's, read by us; its change raised the count.
  auto owner = testkit::ChildProcess::spawn(
      {.argv = {WL_COPY, "--foreground", "--type", "text/plain;charset=utf-8", "from another"},
       .env = {{"WAYLAND_DISPLAY", sway->wayland_display()}}});
  ASSERT_TRUE(testkit::eventually([&] { return pasteboard->change_count() > cleared; }, 10s));
  EXPECT_EQ(pasteboard->string_for_type(platform::pasteboard_type::PLAIN_TEXT), "from another");
  auto items = pasteboard->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].representations.front(), (std::pair<std::string, std::string>{
                                                   std::string(platform::pasteboard_type::PLAIN_TEXT), "from another"}));
  // Once someone else owns it, what we served is no more ours to change.
  EXPECT_FALSE(pasteboard->set_string("late", platform::pasteboard_type::PLAIN_TEXT));

  // Given back as it was: another client reads what we put back.
  ASSERT_TRUE(pasteboard->clear_contents() > cleared);
  ASSERT_TRUE(pasteboard->write_items(items));
  EXPECT_EQ(pasted(sway->wayland_display()), "from another");
}

}  // namespace
