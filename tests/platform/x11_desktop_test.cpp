// The X11 backends against the private display of the test session
// (scripts/session-services.sh). There is no window manager on it, so the
// tests set the root window's EWMH properties as one would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_workspace.h"

// Xlib's macros (None, Status, ...) clash with GoogleTest's names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using platform::x11::Connection;

// A second client: the "other applications" whose windows the backends read.
struct OtherClient {
  Display* d = XOpenDisplay(nullptr);
  ~OtherClient() {
    if (d) XCloseDisplay(d);
  }
  Atom atom(const char* n) { return XInternAtom(d, n, False); }

  Window window(const char* instance, const char* cls, long pid, const std::string& title) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
    XSetClassHint(d, w, &hint);
    if (pid != 0) XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                                  reinterpret_cast<unsigned char*>(&pid), 1);
    XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XMapWindow(d, w);
    return w;
  }
  // Root properties this client set, removed again when the test ends (other
  // tests on the display set other ones).
  std::vector<const char*> set_on_root;

  void set_root_windows(const char* name, std::vector<Window> ws) {
    set_on_root.push_back(name);
    std::vector<long> v(ws.begin(), ws.end());
    XChangeProperty(d, DefaultRootWindow(d), atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
  }
  void set_root_cardinals(const char* name, std::vector<long> v) {
    set_on_root.push_back(name);
    XChangeProperty(d, DefaultRootWindow(d), atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
  }
  void set_fullscreen(Window w) {
    long state = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
    XChangeProperty(d, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  void clear_root(const char* name) { XDeleteProperty(d, DefaultRootWindow(d), atom(name)); }
  void sync() { XSync(d, False); }
};

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    connection = Connection::open();
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(other.d, nullptr);
  }
  void TearDown() override {
    if (other.d) {
      for (const char* p : other.set_on_root) other.clear_root(p);
      other.sync();
    }
  }
  std::shared_ptr<Connection> connection;
  OtherClient other;
};

TEST_F(X11DesktopTest, TheActiveWindowNamesTheFrontmostApplicationItsTitleFrameAndFullScreen) {
  auto ws = platform::x11_workspace(connection);
  EXPECT_EQ(ws->frontmost_application(), std::nullopt) << "no window manager, nothing active";

  const Window editor = other.window("code", "Code", 4242, "main.cpp — Visual Studio Code");
  const Window term = other.window("gnome-terminal-server", "Gnome-terminal", 0, "bash");
  const Window editor2 = other.window("code", "Code", 4242, "second window");
  other.set_root_windows("_NET_CLIENT_LIST", {editor, term, editor2});
  other.set_root_windows("_NET_ACTIVE_WINDOW", {editor});
  other.sync();

  const auto front = ws->frontmost_application();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(*front, (platform::RunningApplication{"Code", "code", 4242}));
  const auto running = ws->running_applications();
  ASSERT_EQ(running.size(), 2u) << "two windows of one process count once";
  EXPECT_EQ(running[1], (platform::RunningApplication{"Gnome-terminal", "gnome-terminal", 0}));

  auto active = platform::x11_active_window(*connection);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->title, "main.cpp — Visual Studio Code");
  EXPECT_EQ(active->frame.width, 300);
  EXPECT_EQ(active->frame.height, 200);
  EXPECT_FALSE(active->fullscreen);

  other.set_fullscreen(term);
  other.set_root_windows("_NET_ACTIVE_WINDOW", {term});
  other.sync();
  active = platform::x11_active_window(*connection);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->application.name, "Gnome-terminal");
  EXPECT_TRUE(active->fullscreen);

  // An active window that has gone answers nothing rather than failing.
  XDestroyWindow(other.d, term);
  other.sync();
  EXPECT_EQ(ws->frontmost_application(), std::nullopt);
}

TEST_F(X11DesktopTest, ScreensComeFromRandrWithTheWorkAreaAsVisibleFrame) {
  auto screens = platform::x11_screens(connection);
  auto all = screens->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].frame.width, 1920);
  EXPECT_EQ(all[0].frame.height, 1080);
  EXPECT_EQ(all[0].visible_frame.height, 1080) << "no panels reserved yet";
  EXPECT_EQ(all[0].safe_area_top, 0);

  // A 32-pixel top panel on desktop 1 of 2.
  other.set_root_cardinals("_NET_WORKAREA", {0, 0, 1920, 1080, 0, 32, 1920, 1048});
  other.set_root_cardinals("_NET_CURRENT_DESKTOP", {1});
  other.sync();
  all = screens->all();
  EXPECT_EQ(all[0].visible_frame.y, 32);
  EXPECT_EQ(all[0].visible_frame.height, 1048);

  EXPECT_TRUE(screens->main_screen().has_value());
  EXPECT_TRUE(screens->screen_at(100, 100).has_value());
  EXPECT_FALSE(screens->screen_at(5000, 100).has_value());
  XWarpPointer(other.d, None, DefaultRootWindow(other.d), 0, 0, 0, 0, 640, 480);
  other.sync();
  EXPECT_EQ(screens->mouse_location(), (std::pair<double, double>{640, 480}));
}

}  // namespace
