// A whole dictation on the real desktop backends of the test session's private
// X display and sound server (scripts/session-services.sh): the hotkey held on
// the keyboard through XTest, a spoken recording played into the microphone,
// the loopback speech and cleanup services, and the cleaned text pasted into
// another application's focused text area (Chromium) through the clipboard,
// whose earlier contents come back afterwards. Where this build has native
// windows the pill shows in one meanwhile, and the text area keeps the focus.
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "../dictation/road_support.h"
#include "support/chromium_text_area.h"
#include "support/native_windows.h"
#include "support/process.h"
#include "support/x11_sound_desktop.h"
// Last: Xlib defines names such as None and Status.
#include "support/x11_error_trap.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace roadtest;

constexpr const char* XCLIP = "/usr/bin/xclip";
constexpr const char* PAPLAY = "/usr/bin/paplay";

// The display's _NET_ACTIVE_WINDOW, 0 when none.
unsigned long active_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0, active = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success && data && n == 1) {
    active = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return active;
}

// The program's main window when it is a managed, mapped window of the display, else 0.
unsigned long main_window_shown() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  unsigned long shown = 0;
  std::optional<testkit::X11ErrorTrap> trap(d);  // a window may go while it is read
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 256, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success && data) {
    auto* windows = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < n && !shown; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, windows[i], &hint)) continue;
      XWindowAttributes a{};
      if (hint.res_name && std::string(hint.res_name) == "sorvane-main" && XGetWindowAttributes(d, windows[i], &a) &&
          a.map_state == IsViewable) {
        shown = windows[i];
      }
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (data) XFree(data);
  if (trap->failed()) shown = 0;
  trap.reset();
  XCloseDisplay(d);
  return shown;
}

std::optional<std::string> clipboard_text() {
  auto child = testkit::ChildProcess::spawn({{XCLIP, "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

// Half a second of voice-like sound at 16 kHz: a 140 Hz buzz with its
// harmonics, swelling and fading four times a second like syllables.
constexpr size_t SPOKEN_SAMPLES = 8000;
platform::sim::WavData spoken() {
  platform::sim::WavData wav{16000, 1, std::vector<float>(SPOKEN_SAMPLES, 0.0f)};
  for (size_t i = 0; i < wav.samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
    wav.samples[i] = static_cast<float>(0.3 * v * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.0 * t)));
  }
  return wav;
}

TEST(DictationOnX11Test, AHeldHotkeyAndSpeechLeaveTheCleanedTextInTheFocusedTextAreaAndTheClipboardAsItWas) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  for (const char* tool : {XCLIP, PAPLAY, testkit::ChromiumTextArea::CHROMIUM}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testkit::TempDir dir;
  const auto wav = dir.path() / "spoken.wav";
  ASSERT_TRUE(platform::sim::write_wav(wav, spoken()));
  const auto earlier = dir.path() / "earlier.txt";
  std::ofstream(earlier) << "words copied earlier";

  auto area = testkit::ChromiumTextArea::open(&why);
  ASSERT_NE(area, nullptr) << why;
  // Another application owns the clipboard before the dictation.
  auto owner = testkit::ChildProcess::spawn({{XCLIP, "-quiet", "-selection", "clipboard", "-i", earlier.string()}});
  ASSERT_TRUE(testkit::eventually([] { return clipboard_text() == "words copied earlier"; }, 10s));

  // A dictation hotkey the window manager leaves free (it holds Alt+Space).
  std::string no_windows;
  auto windows = testkit::native_windows(&no_windows);
  RoadRig rig(json{{"hotkey", "Control+Option+Space"}}, desktop, windows);
  // The program's main window takes the focus when it maps; the person then goes back to the text area.
  if (windows) {
    unsigned long main = 0;
    ASSERT_TRUE(testkit::eventually([&] { return (main = main_window_shown()) != 0; }, 20s));
    ASSERT_TRUE(testkit::eventually([&] { return active_window() == main; }, 20s)) << "the main window took no focus";
  }
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  area->focus();
  if (windows) {
    ASSERT_TRUE(testkit::eventually([&] { return active_window() == area->window(); }, 10s));
  }

  testkit::XKeyboard keys;
  ASSERT_TRUE(keys.ok());
  keys.press("Control_L");
  keys.press("Alt_L");
  keys.press("space");
  ASSERT_TRUE(testkit::eventually([&] { return !rig.seen("start-recording").empty(); }, 10s))
      << "the held hotkey started no dictation";
  // The person speaks once the microphone is live.
  ASSERT_TRUE(rig.wait_for_audio(1)) << "the microphone's frames never reached the recognizer";
  if (windows) {
    // The pill shows in a window of its own and the keyboard stays where the text goes.
    EXPECT_EQ(rig.app().window_backend_name(), "webkitgtk");
    EXPECT_TRUE(*host::get_window("visualizer")->is_visible());
    EXPECT_EQ(active_window(), area->window());
  }
  auto player = testkit::ChildProcess::spawn({{PAPLAY, "--device=sorvane_mic_feed", wav.string()}});
  const auto played = player->wait_exit(15s);
  ASSERT_TRUE(played && played->code == 0) << player->stderr_text();
  keys.release("space");
  keys.release("Alt_L");
  keys.release("Control_L");

  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  if (windows) {
    EXPECT_EQ(active_window(), area->window());
  }
  EXPECT_TRUE(area->wait_for_text("Hello, world.", 10s)) << "the text area holds \"" << area->text().value_or("?")
                                                         << "\"";
  EXPECT_TRUE(testkit::eventually([] { return clipboard_text() == "words copied earlier"; }, 10s))
      << "the clipboard holds \"" << clipboard_text().value_or("(nothing)") << "\"";

  // The recognizer heard the whole recording, and the cleanup knew where the text was going.
  const auto heard = rig.speech().connections();
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(heard[0].pcm_samples, SPOKEN_SAMPLES);
  EXPECT_TRUE(heard[0].final_commit);
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["transcript"], "hello world");
  EXPECT_EQ(bodies[0]["context"]["targetApp"], "Chromium");
}

}  // namespace
