// The recorder window on the test session's X display with its window
// manager, read back as any other X client sees it: opened, it maps
// undecorated above other windows, out of the task bar and pager, at the
// place the placement rules give for the real screen, and the application
// the user types into keeps the keyboard, also when the panel is clicked or
// dragged; a drag moves it with the pointer (the window manager's move, or
// the window's own where the window manager does not take it);
// docked, it is the strip at the top centre; closed, it is destroyed. The
// in-process shell's pages are stand-ins: the recorder's paints an opaque
// card filling the window, as the real page does, which the window shows
// (and takes presses on) once its page is looked at; the whole screen is
// grabbed beside the test's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/window.h"
#include "recorder/recorder_state.h"
#include "recorder/recorder_window.h"
#include "recorder/window_placement.h"
#include "shell/shell_harness.h"
#include "support/chromium_text_area.h"
#include "support/eventually.h"
#include "support/native_windows.h"
#include "support/screen_pictures.h"
#include "support/x11_error_trap.h"
#include "support/x11_sound_desktop.h"
#include "support/x11_windows.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using testkit::Box;

constexpr const char* RECORDER_CLASS = "sorvane-recorder";

class Screen11 {
 public:
  Screen11() : d_(XOpenDisplay(nullptr)) {}
  ~Screen11() {
    if (d_) XCloseDisplay(d_);
  }
  Screen11(const Screen11&) = delete;
  Screen11& operator=(const Screen11&) = delete;
  bool ok() const { return d_ != nullptr; }

  std::vector<std::string> atoms(Window w, const char* name) { return testkit::window_atoms(d_, w, name); }
  std::vector<unsigned long> longs(Window w, const char* name) {
    testkit::X11ErrorTrap trap(d_);
    return testkit::window_longs(d_, w, name);
  }
  Window active() { return testkit::active_window(d_); }

  // This process's managed, viewable window of the class, or 0.
  Window client(const std::string& window_class) { return testkit::managed_window(d_, window_class, getpid()); }
  // Whether any window of the class exists, mapped or not.
  bool exists(const std::string& window_class) {
    testkit::X11ErrorTrap trap(d_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = has_class(children[i], window_class);
    if (children) XFree(children);
    return found;
  }
  // The window's content on the screen.
  std::optional<Box> frame(Window w) { return testkit::frame_on_screen(d_, w); }

  void move_pointer(int x, int y) { testkit::fake_pointer_move(d_, x, y); }
  void button(bool down) { testkit::fake_left_button(d_, down); }

 private:
  // The window or a child of it (a window manager's frame holds the client).
  bool has_class(Window w, const std::string& window_class) {
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint)) {
      const bool match = hint.res_name && window_class == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (match) return true;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = has_class(children[i], window_class);
    if (children) XFree(children);
    return found;
  }

  Display* d_;
};

bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

Box box_of(const recorder::placement::Frame& f) {
  return Box{int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)), int(std::lround(f.height))};
}

std::string shown(const std::optional<Box>& b) {
  if (!b) return "nothing";
  return std::to_string(b->width) + "x" + std::to_string(b->height) + " at " + std::to_string(b->x) + "," +
         std::to_string(b->y);
}

// Whether the screen shows the stand-in page's card at the point.
bool shows_card(const testkit::Picture& screen, int x, int y) {
  const unsigned char* p = screen.at(x, y);
  return std::abs(p[0] - 24) <= 4 && std::abs(p[1] - 23) <= 4 && std::abs(p[2] - 29) <= 4;
}

TEST(RecorderWindowOnX11, OpensQuietlyAboveOthersFollowsADragDocksAtTheTopAndGoes) {
  std::string why;
  auto desktop = testkit::x11_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  auto windows = testkit::native_windows(&why);
  if (!windows) GTEST_SKIP() << why;
  Screen11 x;
  ASSERT_TRUE(x.ok());
  testkit::X11Backdrop backdrop;
  ASSERT_TRUE(backdrop.ok()) << "the desktop never showed";

  // The application the user types into has the keyboard once the
  // program's main window is hidden.
  auto area = testkit::ChromiumTextArea::open(&why);
  ASSERT_NE(area, nullptr) << why;
  const Window target = static_cast<Window>(area->window());
  shelltest::ShellHarness shell({.desktop = desktop, .windows = windows});
  ASSERT_TRUE(testkit::eventually([&] { return x.client("sorvane-main") != 0; }, 20s));
  shell.on_main([] { (void)host::get_window("main")->hide(); });
  ASSERT_TRUE(testkit::eventually([&] { return x.active() == target; }, 10s));

  recorder::window::open(shell.app());
  Window recorder = 0;
  ASSERT_TRUE(testkit::eventually([&] { return (recorder = x.client(RECORDER_CLASS)) != 0; }, 20s));

  // Where the placement puts it on this screen: floating at the default point.
  const auto screens = shell.app().desktop().screens().all();
  ASSERT_FALSE(screens.empty());
  const Box want = box_of(recorder::placement::floating_frame(screens.front(), std::nullopt));
  std::optional<Box> at;
  EXPECT_TRUE(testkit::eventually([&] { return (at = x.frame(recorder)) == want; }, 10s))
      << "at " << shown(at) << ", expected " << shown(want);
  const auto state = x.atoms(recorder, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_EQ(x.longs(recorder, "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0})) << "decorated";
  const auto hints = x.longs(recorder, "WM_HINTS");
  ASSERT_GE(hints.size(), 2u);
  EXPECT_TRUE((hints[0] & InputHint) && hints[1] == 0) << "the recorder asks for the keyboard";
  EXPECT_EQ(x.active(), target) << "opening the recorder took the keyboard";

  // The window shows its page's card (the stand-in paints one) before a
  // person can press it; what a person sees is kept beside the test's output.
  std::optional<testkit::Picture> screen;
  EXPECT_TRUE(testkit::eventually([&] {
    return (screen = testkit::grab_x11_screen()) && shows_card(*screen, want.x + 100, want.y + 100);
  }, 10s)) << "the recorder's card never showed";
  if (screen) testkit::write_png(std::filesystem::current_path() / "recorder-on-screen.png", *screen);

  // A drag: the button held on the panel, the window asked to move with it
  // (as its page asks on a press), the pointer moved and let go. The window
  // manager takes the pointer a moment after the request: the pointer creeps
  // left until the window follows, then goes the rest of the way.
  x.move_pointer(want.x + 100, want.y + 100);
  x.button(true);
  ASSERT_TRUE(host::get_window("recorder")->start_dragging());
  int crept = 0;
  std::optional<Box> following;
  const bool follows = testkit::eventually([&] {
    x.move_pointer(want.x + 100 - ++crept, want.y + 100);
    following = x.frame(recorder);
    return following && following->x != want.x;
  }, 10s);
  ASSERT_TRUE(follows) << "the window never followed the pointer";
  for (int step = 1; step <= 10; ++step) x.move_pointer(want.x + 100 - 20 * step, want.y + 100 - 15 * step);
  // It goes as far as the pointer (less the few points crept before it followed).
  std::optional<Box> before;
  ASSERT_TRUE(testkit::eventually([&] {
    before = std::exchange(at, x.frame(recorder));
    return at && at == before && at->y == want.y - 150;
  }, 5s)) << "at " << shown(at) << " during the drag, expected 150 points higher than " << shown(want);
  const Box moved = *at;
  EXPECT_LE(std::abs(moved.x - (want.x - 200)), crept) << shown(moved);
  x.button(false);
  EXPECT_EQ(x.active(), target) << "the drag took the keyboard";

  // A click on the panel leaves the keyboard where it was.
  x.move_pointer(moved.x + 100, moved.y + 100);
  x.button(true);
  x.button(false);
  shell.settle();
  EXPECT_EQ(x.active(), target) << "a click on the recorder took the keyboard";


  // Docked: the strip at the top centre of the screen.
  recorder::window::dock(shell.app(), true);
  const Box strip = box_of(recorder::placement::docked_frame(screens.front()));
  EXPECT_TRUE(testkit::eventually([&] { return (at = x.frame(recorder)) == strip; }, 5s))
      << "at " << shown(at) << " docked, expected the strip " << shown(strip);
  if (auto screen = testkit::grab_x11_screen()) {
    testkit::write_png(std::filesystem::current_path() / "recorder-docked-on-screen.png", *screen);
  }

  // Closed: unmapped and destroyed.
  shell.on_main([&] { recorder::window::close(shell.app()); });
  EXPECT_TRUE(testkit::eventually([&] { return !x.exists(RECORDER_CLASS); }, 10s));
  EXPECT_EQ(x.active(), target);
}

}  // namespace
