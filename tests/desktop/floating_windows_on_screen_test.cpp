// The pill and the popover as a person sees them on an X11 desktop: the
// whole screen is read back (the root window, which a compositor paints) over
// a known desktop, and every point of the pill's frame outside the island it
// draws must show that desktop, with no compositor, under one that blends
// (xcompmgr), when that one stops while the pill shows, and under one that
// only copies windows (xcompmgr -a). Between dictations only the island at
// rest shows, or nothing where the settings say so. The popover opens by
// the status icon every time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/account_service.h"
#include "support/eventually.h"
#include "support/native_windows.h"
#include "support/running_app.h"
#include "support/screen_pictures.h"
#include "support/temp_dir.h"
#include "support/x11_error_trap.h"
#include "support/x11_windows.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::Box;

constexpr const char* PILL = "sorvane-dictation";

// The program's own window of a class, where the display shows it.
std::optional<Box> frame_of(const std::string& window_class, pid_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<Box> found;
  if (const unsigned long w = testkit::managed_window(d, window_class, pid)) found = testkit::frame_on_screen(d, w);
  XCloseDisplay(d);
  return found;
}

std::string shown(const std::optional<Box>& b) {
  if (!b) return "nothing";
  std::ostringstream s;
  s << b->width << "x" << b->height << " at " << b->x << "," << b->y;
  return s.str();
}

// What the screen shows of the pill's frame: the box around everything in
// it that is not the desktop.
struct Seen {
  std::optional<Box> frame;
  std::optional<Box> painted;
};

// The program signed in, with native windows, on one screen of the X
// display's size with a panel's strip at its top (so that the island shows
// at rest), its pages holding still; the main window out of the way.
class SignedInPill {
 public:
  SignedInPill()
      : app_({.env = {{"SORVANE_TEST_NATIVE_WINDOWS", "1"},
                      {"SORVANE_TEST_WEBVIEW_SANDBOX", "0"},
                      {"SORVANE_TEST_PAGE_STYLE",
                       "*, *::before, *::after { transition: none !important; animation: none !important; }"},
                      {"SORVANE_ACCOUNT_BASE_URL", service_.base_url()},
                      {"SORVANE_API_BASE_URL", service_.base_url()},
                      {"SSL_CERT_FILE", service_.ca_file().string()},
                      // The web views' setup (whether they composite) is a debug line.
                      {"SORVANE_LOG_LEVEL", "debug"}},
              .home = &home_}) {}

  testkit::RunningApp& app() { return app_; }

  // Signed in and placed; false with the reason in `why`.
  bool ready(std::string* why) {
    auto control = [&](const std::string& path, const json& body) {
      const auto reply = app_.control(path, body);
      if (reply.status != 200) *why += path + " " + body.dump() + " answered " + std::to_string(reply.status) + "\n";
      return reply.status == 200;
    };
    const auto credential =
        service_.issue_credential(testkit::AccountService::session_members({.id = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d"}));
    if (!control("/__test/platform",
                 {{"facility", "screens"},
                  {"screens",
                   {{{"name", "Screen"},
                     {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                     {"visibleFrame", {{"x", 0}, {"y", 28}, {"width", 1920}, {"height", 1052}}}}}}}) ||
        !control("/__test/platform",
                 {{"facility", "keychain"},
                  {"put", {{"service", "com.sorvaneline.native-auth.v1"}, {"account", "account"}, {"data", credential}}}}) ||
        !control("/__test/window", {{"label", "main"}, {"action", "hide"}})) {
      return false;
    }
    // At the top of the screen, centred, once the watcher has seen the screen.
    if (!testkit::eventually([&] { return app_.window("visualizer")["x"] == 510; }, 10s)) {
      *why += "the pill never went to the top of the screen: " + app_.window("visualizer").dump() + "\n";
      return false;
    }
    return true;
  }

  void emit(const std::string& event, const json& payload) {
    const auto reply = app_.control("/__test/emit", {{"event", event}, {"payload", payload}});
    ASSERT_EQ(reply.status, 200) << event;
  }

  Seen look() {
    Seen seen;
    seen.frame = frame_of(PILL, app_.process().pid());
    auto screen = seen.frame ? testkit::grab_x11_screen() : std::nullopt;
    if (screen) seen.painted = testkit::not_backdrop(*screen, *seen.frame);
    return seen;
  }

  std::string log() { return app_.process().stdout_text() + app_.process().stderr_text(); }

 private:
  testkit::AccountService service_;
  testkit::TempDir home_;
  testkit::RunningApp app_;
};

// The pill's frame shows the desktop everywhere but in a box at its top
// centre no larger than `most` (the island), and at least `least` large (or
// nothing at all where `least` is empty). Polled: the page paints when the
// machine lets it.
void expect_only_island(SignedInPill& pill, const std::string& when, std::optional<std::pair<int, int>> least,
                        std::pair<int, int> most) {
  Seen seen;
  auto island = [&](const Seen& s) {
    if (!s.frame) return false;
    if (!least) return !s.painted.has_value();
    if (!s.painted) return false;
    const Box& f = *s.frame;
    const Box& p = *s.painted;
    const int centre_offset = std::abs((p.x + p.width / 2) - (f.x + f.width / 2));
    return p.y == f.y && centre_offset <= 2 && p.width >= least->first && p.height >= least->second &&
           p.width <= most.first && p.height <= most.second;
  };
  const bool held = testkit::eventually(
      [&] {
        seen = pill.look();
        if (island(seen)) return true;
        std::this_thread::sleep_for(30ms);
        return false;
      },
      15s);
  if (held) return;
  std::string where;
  if (auto screen = testkit::grab_x11_screen()) {
    where = (std::filesystem::current_path() / "pill-on-screen.actual.png").string();
    if (!testkit::write_png(where, *screen)) where.clear();
  }
  ADD_FAILURE() << when << ": the pill's frame (" << shown(seen.frame) << ") shows " << shown(seen.painted)
                << " that is not the desktop; expected "
                << (least ? "the island alone, at most " + std::to_string(most.first) + "x" +
                                std::to_string(most.second) + ", at the top centre"
                          : std::string("nothing"))
                << (where.empty() ? "" : "; the screen is at " + where) << "\n"
                << pill.log();
}

// The island at rest: a tab of the strip's height, about 130 points wide.
constexpr std::pair<int, int> RESTING_LEAST{100, 20}, RESTING_MOST{160, 40};
// Listening: the island's row, wider than at rest, and maybe a notice below it.
constexpr std::pair<int, int> LISTENING_LEAST{140, 20}, LISTENING_MOST{480, 110};

void start_dictation(SignedInPill& pill) {
  pill.emit("start-recording", {{"session_id", 7}});
  pill.emit("stream-ready", {{"session_id", 7}});
  pill.emit("asr-transcript", {{"session_id", 7}, {"utterance_id", "u1"}, {"text", "Remind me"}, {"is_final", true}});
}

// The tests that start the program without a compositor share one run of
// it: made by the first of them, ended by a test that needs the display to
// itself (another program's pill would show in its pictures), or with the
// suite. What one of them changes (a setting, a dictation shown, the popover
// opened and closed) leaves what another looks at as it was.
class FloatingWindowsOnScreenTest : public testing::Test {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }

  // The suite's program, signed in and placed; null with the reason.
  static SignedInPill* shared_pill(std::string* why) {
    if (!shared_) {
      shared_ = std::make_unique<SignedInPill>();
      if (!shared_->ready(why)) {
        *why += shared_->log();
        shared_.reset();
      }
    }
    return shared_.get();
  }
  static void end_shared_pill() { shared_.reset(); }

 private:
  static inline std::unique_ptr<SignedInPill> shared_;
};

TEST_F(FloatingWindowsOnScreenTest, WithoutACompositorThePillShowsOnlyItsIslandAtRestAndWhileListening) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  ASSERT_FALSE(testkit::x11_composited()) << "a compositor already runs on the test display";
  testkit::X11Backdrop desktop;
  ASSERT_TRUE(desktop.ok()) << "the desktop never showed";
  SignedInPill* shared = shared_pill(&why);
  ASSERT_TRUE(shared) << why;
  SignedInPill& pill = *shared;

  expect_only_island(pill, "at rest", RESTING_LEAST, RESTING_MOST);
  // "Show Sorvane at rest" off: nothing at all between dictations.
  pill.emit("setting-changed", {{"key", "showDodoBar"}, {"value", false}});
  expect_only_island(pill, "at rest, shown only while dictating", std::nullopt, {0, 0});
  start_dictation(pill);
  expect_only_island(pill, "listening", LISTENING_LEAST, LISTENING_MOST);
}

// The popover opens under the status icon each time it is opened, however
// it was closed the time before. (Signed in: a main window showing the
// sign-in page brings itself forward, which closes the popover.)
TEST_F(FloatingWindowsOnScreenTest, ThePopoverOpensByTheStatusIconEveryTime) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  SignedInPill* program = shared_pill(&why);
  ASSERT_TRUE(program) << why;
  testkit::RunningApp& app = program->app();
  auto control = [&](const std::string& path, const json& body) {
    const auto reply = app.control(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << body.dump();
  };
  const json click = {{"facility", "status_bar"}, {"action", "click"}, {"button", "left"}, {"state", "up"}};
  auto visible = [&] { return app.window("tray-popover")["visible"].get<bool>(); };
  // Its size until its page first asks for its own.
  const json unsized = app.window("tray-popover");
  std::optional<Box> first;
  for (int opening = 1; opening <= 3; ++opening) {
    control("/__test/platform", click);
    std::optional<Box> at, before;
    // Where its record puts it (by the icon), once its page has given it its
    // size (as it first draws): the same for half a second.
    auto since = std::chrono::steady_clock::now();
    const bool placed = testkit::eventually(
        [&] {
          at = frame_of("sorvane-menu", app.process().pid());
          const json now = app.window("tray-popover");
          const bool sized = now["width"] != unsized["width"] || now["height"] != unsized["height"];
          const bool recorded = sized && at && at->x == now["x"].get<int>() && at->y == now["y"].get<int>() &&
                                at->width == now["width"].get<int>() && at->height == now["height"].get<int>();
          if (!recorded || at != before) since = std::chrono::steady_clock::now();
          before = at;
          if (recorded && std::chrono::steady_clock::now() - since > 500ms) return true;
          std::this_thread::sleep_for(20ms);
          return false;
        },
        20s);
    EXPECT_TRUE(placed) << "opening " << opening << ": the popover shows at " << shown(at) << ", its record says "
                        << app.window("tray-popover").dump() << "\n" << app.process().stdout_text()
                        << app.process().stderr_text();
    if (!first) first = at;
    EXPECT_EQ(at, first) << "opening " << opening << " shows at " << shown(at) << ", the first at " << shown(first);
    // Closed by the icon, then (next time round) by a click elsewhere.
    if (opening % 2 == 1) {
      control("/__test/platform", click);
    } else {
      control("/__test/window-event", {{"label", "tray-popover"}, {"event", "blurred"}});
    }
    ASSERT_TRUE(testkit::eventually([&] { return !visible() && !frame_of("sorvane-menu", app.process().pid()); }, 10s))
        << "the popover did not close";
  }
}

TEST_F(FloatingWindowsOnScreenTest, UnderACompositorThePillShowsOnlyItsIslandAndStillDoesWhenTheCompositorChanges) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  // A program of its own, started under the compositor, alone on the display.
  end_shared_pill();
  testkit::X11Backdrop desktop;
  ASSERT_TRUE(desktop.ok()) << "the desktop never showed";
  // A compositor that blends windows: the pill opens transparent.
  auto compositor = testkit::X11Compositor::start(&why);
  if (!compositor) GTEST_SKIP() << why;
  SignedInPill pill;
  ASSERT_TRUE(pill.ready(&why)) << why << pill.log();
  ASSERT_TRUE(pill.app().process().wait_for_stdout(
      [](const std::string& l) { return l.find("native web views") != std::string::npos && l.find("; composited;") != std::string::npos; },
      10s))
      << pill.log();

  expect_only_island(pill, "at rest under xcompmgr", RESTING_LEAST, RESTING_MOST);
  start_dictation(pill);
  expect_only_island(pill, "listening under xcompmgr", LISTENING_LEAST, LISTENING_MOST);
  // The compositor stops while the pill shows, then one that copies
  // windows without blending them takes its place.
  compositor.reset();
  expect_only_island(pill, "listening once xcompmgr stopped", LISTENING_LEAST, LISTENING_MOST);
  compositor = testkit::X11Compositor::start(&why, {"-a"});
  ASSERT_TRUE(compositor) << why;
  expect_only_island(pill, "listening under xcompmgr -a", LISTENING_LEAST, LISTENING_MOST);
}

}  // namespace
