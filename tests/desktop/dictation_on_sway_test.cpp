// A whole dictation on a Wayland session without the portal: a headless sway
// whose own bindings run the program's hotkey command (press on the press,
// release on the release: hold to talk), the command reaching the running
// program through its single-instance channel; the cleaned text pasted into a
// native Wayland terminal (foot) through the compositor's data-control
// clipboard and virtual keyboard, with the terminal's paste keys; the
// clipboard given back afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "../dictation/road_support.h"
#include "host/single_instance.h"
#include "platform/paths.h"
#include "shell/events.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/sway_session.h"
#include "support/wayland_keyboard.h"

namespace {

using namespace roadtest;

constexpr const char* WL_COPY = "/usr/bin/wl-copy";
constexpr const char* WL_PASTE = "/usr/bin/wl-paste";

std::optional<std::string> clipboard_text(const std::string& display) {
  auto child = testkit::ChildProcess::spawn({.argv = {WL_PASTE, "--no-newline"}, .env = {{"WAYLAND_DISPLAY", display}}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

TEST(DictationOnSwayTest, ASwayBindingRunsTheHotkeyCommandAndTheTextLandsInANativeTerminal) {
  for (const char* tool : {WL_COPY, WL_PASTE, testkit::FootText::FOOT}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::string why;
  auto sway = testkit::SwaySession::start(&why);
  if (!sway) GTEST_SKIP() << why;
  testkit::ScopedEnv display("WAYLAND_DISPLAY", sway->wayland_display());
  testkit::ScopedEnv ipc("SWAYSOCK", sway->ipc_socket());
  // The program's single-instance channel lives in a private runtime folder,
  // which the command sway runs is told of.
  testkit::TempDir runtime;
  ::chmod(runtime.str().c_str(), 0700);
  testkit::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.str());

  testkit::TempDir dir;
  auto foot = testkit::FootText::start(*sway, dir.path() / "typed.txt", &why);
  ASSERT_NE(foot, nullptr) << why;
  // Another application owns the clipboard before the dictation.
  auto owner = testkit::ChildProcess::spawn(
      {.argv = {WL_COPY, "--foreground", "words copied earlier"}, .env = {{"WAYLAND_DISPLAY", sway->wayland_display()}}});
  ASSERT_TRUE(testkit::eventually([&] { return clipboard_text(sway->wayland_display()) == "words copied earlier"; }, 10s));

  auto desktop = testkit::sway_desktop(&why);
  ASSERT_NE(desktop, nullptr) << why;
  RoadRig rig(json{{"hotkey", "Option+Space"}}, desktop, nullptr, 0.5,
              {host::single_instance_extension(std::string(platform::BUNDLE_ID), {}, shell::focus_existing_instance)});
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  // The hotkey's status says the desktop's own shortcuts run it.
  const auto statuses = dictation::hotkey_statuses(rig.app());
  EXPECT_EQ(statuses[0].way.route, platform::ShortcutRoute::DesktopCommand);
  EXPECT_EQ(statuses[0].way.desktop, "sway");
  EXPECT_TRUE(statuses[0].active);

  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(sway->bind_hotkey("Mod1+space", "dictation", testkit::sorvane_binary(),
                                {{"HOME", home}, {"XDG_RUNTIME_DIR", runtime.str()}}));

  testkit::WaylandKeyboard keys(sway->wayland_display());
  ASSERT_TRUE(keys.ok()) << keys.why_not();
  keys.press("Alt_L");
  keys.press("space");
  ASSERT_TRUE(testkit::eventually([&] { return !rig.seen("start-recording").empty(); }, 15s))
      << "sway's binding started no dictation: " << sway->log().substr(0, 2000);
  ASSERT_TRUE(rig.wait_for_audio(1)) << "the microphone's frames never reached the recognizer";
  keys.release("space");
  keys.release("Alt_L");

  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}, 20s));
  EXPECT_TRUE(testkit::eventually([&] { return foot->text() == "Hello, world."; }, 10s))
      << "the terminal holds \"" << foot->text() << "\"";
  EXPECT_TRUE(testkit::eventually([&] { return clipboard_text(sway->wayland_display()) == "words copied earlier"; }, 10s))
      << "the clipboard holds \"" << clipboard_text(sway->wayland_display()).value_or("(nothing)") << "\"";
  // The cleanup knew where the text was going: sway's focused window.
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["context"]["targetApp"], "foot");
  EXPECT_TRUE(rig.seen("dictation-copied").empty());
}

TEST(DictationOnSwayTest, TheHotkeyCommandWithoutARunningProgramSaysSoAndStartsNothing) {
  testkit::TempDir runtime;
  ::chmod(runtime.str().c_str(), 0700);
  testkit::TempDir home;
  auto child = testkit::ChildProcess::spawn({.argv = {testkit::sorvane_binary(), "--hotkey", "dictation", "press"},
                                             .env = {{"HOME", home.str()}, {"XDG_RUNTIME_DIR", runtime.str()}}});
  auto status = child->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(child->stderr_text().find("Sorvane is not running."), std::string::npos) << child->stderr_text();
  // Nothing was started in its place: no single-instance lock of its own.
  EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));

  auto wrong = testkit::ChildProcess::spawn({.argv = {testkit::sorvane_binary(), "--hotkey", "dictation", "hold"},
                                             .env = {{"HOME", home.str()}, {"XDG_RUNTIME_DIR", runtime.str()}}});
  status = wrong->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
}

}  // namespace
