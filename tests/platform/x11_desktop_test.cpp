// The X11 backends against the private display of the test session
// (scripts/session-services.sh), whose window manager (openbox) manages the
// windows a second client makes: it keeps the active window and the client
// list, and takes activation and full-screen requests as a pager's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_workspace.h"
#include "support/eventually.h"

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
  // Root properties this client set, with what they held before (nothing
  // when missing): put back when the test ends, the window manager's own
  // values included.
  std::map<std::string, std::optional<std::pair<Atom, std::vector<long>>>> saved_root;

  void save_root(const char* name) {
    if (saved_root.count(name)) return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<Atom, std::vector<long>>> was;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(name), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        type != None && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      was.emplace(type, std::vector<long>(values, values + count));
    }
    if (data) XFree(data);
    saved_root[name] = was;
  }
  void restore_root() {
    for (auto& [name, was] : saved_root) {
      if (!was) {
        XDeleteProperty(d, DefaultRootWindow(d), atom(name.c_str()));
      } else {
        XChangeProperty(d, DefaultRootWindow(d), atom(name.c_str()), was->first, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(was->second.data()), static_cast<int>(was->second.size()));
      }
    }
    saved_root.clear();
  }

  void set_root_windows(const char* name, std::vector<Window> ws) {
    save_root(name);
    std::vector<long> v(ws.begin(), ws.end());
    XChangeProperty(d, DefaultRootWindow(d), atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
  }
  void set_root_cardinals(const char* name, std::vector<long> v) {
    save_root(name);
    XChangeProperty(d, DefaultRootWindow(d), atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
  }
  // A request to the window manager, as a pager sends it (EWMH: a client
  // message to the root window).
  void ask_manager(Window w, const char* message, std::vector<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(message);
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
  }
  void activate(Window w) { ask_manager(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }
  void set_fullscreen(Window w) {
    ask_manager(w, "_NET_WM_STATE", {1 /* add */, static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN")), 0, 2});
  }
  std::vector<Window> client_list() {
    std::vector<Window> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom("_NET_CLIENT_LIST"), 0, 1024, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const long* values = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Window>(values[i]));
    }
    if (data) XFree(data);
    return out;
  }
  void sync() { XSync(d, False); }
  // Each window's class and process, for a failure's message.
  std::string describe(const std::vector<Window>& ws) {
    std::string out;
    for (Window w : ws) {
      XClassHint hint{};
      std::string name = "?";
      if (XGetClassHint(d, w, &hint)) {
        name = hint.res_name ? hint.res_name : "?";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      long pid = 0;
      if (XGetWindowProperty(d, w, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr && count == 1) {
        pid = *reinterpret_cast<long*>(data);
      }
      if (data) XFree(data);
      out += name + " (pid " + std::to_string(pid) + ") ";
    }
    return out;
  }
};

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr || std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) {
      GTEST_SKIP() << "no private X display with a window manager (run inside scripts/session-services.sh)";
    }
    connection = Connection::open();
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(other.d, nullptr);
  }
  void TearDown() override {
    if (other.d) {
      other.restore_root();
      other.sync();
    }
  }
  std::shared_ptr<Connection> connection;
  OtherClient other;
};

TEST_F(X11DesktopTest, TheActiveWindowNamesTheFrontmostApplicationItsTitleFrameAndFullScreen) {
  using namespace std::chrono_literals;
  auto ws = platform::x11_workspace(connection);
  // The windows of earlier tests are gone: the manager has nothing active.
  ASSERT_TRUE(testkit::eventually([&] { return other.client_list().empty(); }, 5s))
      << "windows left on the display: " << other.describe(other.client_list());
  EXPECT_TRUE(testkit::eventually([&] { return !ws->frontmost_application().has_value(); }, 5s))
      << "no window, nothing active";

  auto active_is = [&](const char* title) {
    return testkit::eventually(
        [&] {
          auto a = platform::x11_active_window(*connection);
          return a && a->title == title;
        },
        5s);
  };
  // Each window is managed and made active in turn, so that no focus change
  // of the manager's is still on its way when the test looks.
  auto open = [&](const char* instance, const char* cls, long pid, const char* title) {
    const Window w = other.window(instance, cls, pid, title);
    other.sync();
    EXPECT_TRUE(testkit::eventually([&] {
      const auto list = other.client_list();
      return !list.empty() && list.back() == w;
    }, 5s)) << title;
    other.activate(w);
    EXPECT_TRUE(active_is(title)) << title;
    return w;
  };
  const Window editor = open("code", "Code", 4242, "main.cpp — Visual Studio Code");
  const Window term = open("gnome-terminal-server", "Gnome-terminal", 0, "bash");
  const Window editor2 = open("code", "Code", 4242, "second window");
  ASSERT_EQ(other.client_list(), (std::vector<Window>{editor, term, editor2}));
  other.activate(editor);
  ASSERT_TRUE(active_is("main.cpp — Visual Studio Code"));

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
  EXPECT_EQ(ws->frontmost_window_is_fullscreen(), false);

  other.set_fullscreen(term);
  other.activate(term);
  ASSERT_TRUE(active_is("bash"));
  ASSERT_TRUE(testkit::eventually(
      [&] {
        auto a = platform::x11_active_window(*connection);
        return a && a->fullscreen;
      },
      5s));
  active = platform::x11_active_window(*connection);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->application.name, "Gnome-terminal");
  EXPECT_EQ(active->frame.width, 1920) << "a full-screen window covers the screen";
  EXPECT_EQ(active->frame.height, 1080);
  EXPECT_EQ(ws->frontmost_window_is_fullscreen(), true);  // what the pill's placement asks

  // An active window that has gone answers nothing rather than failing: the
  // root names a window that no longer exists, as it does for a moment after
  // the active window closes and before the manager hears of it.
  const Window gone = XCreateSimpleWindow(other.d, DefaultRootWindow(other.d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(other.d, gone);
  other.set_root_windows("_NET_ACTIVE_WINDOW", {gone});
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
