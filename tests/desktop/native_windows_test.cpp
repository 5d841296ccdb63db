// The program's native windows on the test session's private X display with
// its window manager, read back as any other X client sees them: the main
// window decorated and focused, the pill floating above everything without
// ever taking the keyboard and letting clicks through outside its input
// region, hidden when hidden, its page loaded afresh after a wake; a shown
// window mapped once its first page commits, or after a moment without it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "overlay/panic_reset.h"
#include "shell/shell_harness.h"
#include "support/chromium_text_area.h"
#include "support/native_windows.h"
#include "support/running_app.h"
#include "support/ui_thread.h"
#include "support/x11_error_trap.h"
#include "support/x11_sound_desktop.h"
#include "support/x11_windows.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;

// What a window manager and other clients see of the display.
class Display11 {
 public:
  Display11() : d_(XOpenDisplay(nullptr)) {}
  ~Display11() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  std::vector<unsigned long> longs(Window w, const char* name) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    return testkit::window_longs(d_, w, name);
  }
  std::vector<std::string> atoms(Window w, const char* name) {
    std::vector<std::string> out;
    for (unsigned long a : longs(w, name)) {
      char* text = XGetAtomName(d_, a);
      if (text) out.emplace_back(text);
      if (text) XFree(text);
    }
    return out;
  }
  Window root() const { return DefaultRootWindow(d_); }
  Window active() {
    auto v = longs(root(), "_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : v[0];
  }
  // The managed window whose WM_CLASS name is `name`, of process `pid` when
  // given (another program's windows may share the display).
  std::optional<Window> client(const std::string& name, std::optional<pid_t> pid = std::nullopt) {
    testkit::X11ErrorTrap trap(d_);  // a window may go while it is read
    for (unsigned long w : longs(root(), "_NET_CLIENT_LIST")) {
      if (pid) {
        const auto owner = longs(w, "_NET_WM_PID");
        if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(*pid)) continue;
      }
      XClassHint hint{};
      if (!XGetClassHint(d_, w, &hint)) continue;
      const bool match = hint.res_name && name == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (match) return w;
    }
    return std::nullopt;
  }
  // Whether a top-level window of class `name` exists on the display, mapped or not.
  bool made(const std::string& name) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    Window root_return = 0, parent_return = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, root(), &root_return, &parent_return, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d_, children[i], &hint)) continue;
      found = hint.res_name && name == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (children) XFree(children);
    return found;
  }
  bool viewable(Window w) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // A managed window of this class is on the screen.
  bool mapped(const std::string& window_class) {
    auto w = client(window_class);
    return w && viewable(*w);
  }
  // The window's content area on the screen: x, y, width, height.
  std::vector<int> frame(Window w) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) {
      ADD_FAILURE() << "window " << w << " is gone";
      return {0, 0, 0, 0};
    }
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, root(), 0, 0, &x, &y, &child);
    if (trap.failed()) {
      ADD_FAILURE() << "window " << w << " is gone";
      return {0, 0, 0, 0};
    }
    return {x, y, a.width, a.height};
  }
  Window parent(Window w) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    Window root_return = 0, parent_return = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root_return, &parent_return, &children, &n)) return 0;
    if (children) XFree(children);
    return parent_return;
  }
  // Whether the window's input shape holds the point (window coordinates).
  bool takes_input_at(Window w, int x, int y) {
    testkit::X11ErrorTrap trap(d_);  // the window may be gone
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d_, w, ShapeInput, &count, &ordering);
    bool in = false;
    for (int i = 0; i < count && !in; ++i) in = x >= r[i].x && y >= r[i].y && x < r[i].x + r[i].width && y < r[i].y + r[i].height;
    if (r) XFree(r);
    return in;
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

bool inside(const std::vector<int>& f, int x, int y) {
  return f.size() == 4 && x >= f[0] && y >= f[1] && x < f[0] + f[2] && y < f[1] + f[3];
}

bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// A page on loopback that is answered only once released (or at once, when
// made with `held` false). Each connection is served on a thread of its own:
// one opened ahead of any request (which may never send one) holds up no
// other. Every path asked for answers the same page.
class HeldPage {
 public:
  explicit HeldPage(bool held = true,
                    std::string body = "<!doctype html><body style=\"background:#2050c0\">held</body>")
      : body_(std::move(body)), released_(!held) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback socket";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldPage() {
    release();
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // ends accept()
    if (thread_.joinable()) thread_.join();
    for (auto& t : connections_) t.join();  // each ends within a read tick
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }
  bool requested() const { return requested_.load(); }
  // The request targets seen so far ("/page", "/report?camera=NotAllowedError").
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void serve() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      connections_.emplace_back([this, c] {
        answer(c);
        ::close(c);
      });
    }
  }

  void answer(int c) {
    const timeval tick{0, 100'000};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) head.append(buf, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") == std::string::npos) return;
    requested_ = true;
    {
      std::unique_lock<std::mutex> lock(mu_);
      const auto start = head.find(' ');
      const auto end = start == std::string::npos ? start : head.find(' ', start + 1);
      if (end != std::string::npos) targets_.push_back(head.substr(start + 1, end - start - 1));
      cv_.wait(lock, [this] { return released_; });
    }
    const std::string& body = body_;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> requested_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  const std::string body_;
  bool released_;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;  // the serving thread's own until it ends
  std::thread thread_;
};

// The native backend alone, run as the program runs it: its loop on the
// process's UI thread (support/ui_thread.h), which is the main thread; every
// window's page is `page`.
class BackendOnItsThread {
 public:
  BackendOnItsThread(host::WindowBackendFactory factory, std::string page) {
    // Held by the job too: it may still be setting one when this side has seen it.
    auto started = std::make_shared<std::promise<bool>>();
    auto ready = started->get_future();
    ended_ = testkit::run_on_ui_thread([this, factory, page, started, logged = logged_] {
      host::reset_main_loop_for_tests();
      host::WindowHost host;
      host.page_address = [page](const std::string&) { return std::optional<std::string>(page); };
      host.page_key = [](const std::string&) { return std::optional<std::string>(); };
      host.user_close = host.user_focus = host.user_blur = [](const std::string&) {};
      host.user_moved = [](const std::string&, host::Point, host::Size) {};
      host.log = [logged](const std::string& line, bool) {
        std::lock_guard<std::mutex> lock(logged->mu);
        logged->lines.push_back(line);
      };
      backend_ = factory(host);
      if (backend_) host::set_main_loop_driver(backend_->main_loop());
      started->set_value(backend_ != nullptr);
      if (backend_) {
        host::run_main_loop();
        host::set_main_loop_driver(nullptr);
        backend_->shut_down();
        backend_.reset();
      }
    });
    if (ready.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "the native backend did not start within 60 s\n");
      std::_Exit(1);
    }
    ok_ = ready.get();
  }
  ~BackendOnItsThread() {
    if (ok_) host::post_to_main([] { host::stop_main_loop(0); });
    if (ended_.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "the native backend did not shut down within 60 s\n");
      std::_Exit(1);
    }
  }
  bool ok() const { return ok_; }

  // The lines the backend logged so far.
  std::vector<std::string> logged() const {
    std::lock_guard<std::mutex> lock(logged_->mu);
    return logged_->lines;
  }

  // Opens a normal window, shown, titled and classed `label`.
  void open(const std::string& label) {
    host::WindowSnapshot s;
    s.definition.label = label;
    s.definition.window_class = label;
    s.definition.decorations = true;
    s.definition.resizable = true;
    s.title = label;
    s.position = {100, 100};
    s.size = {400, 300};
    s.visible = true;
    host::post_to_main([this, s] { backend_->open(s); });
  }

  // Opens a pill: an overlay, hidden, as the program opens it at start.
  void open_pill(const std::string& label) {
    host::WindowSnapshot s;
    s.definition.label = label;
    s.definition.window_class = label;
    s.definition.role = host::WindowRole::Overlay;
    s.title = label;
    s.position = {100, 100};
    s.size = {400, 300};
    host::post_to_main([this, s] { backend_->open(s); });
  }

 private:
  struct Logged {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::unique_ptr<host::WindowBackend> backend_;
  std::shared_ptr<Logged> logged_ = std::make_shared<Logged>();  // the thread's too
  bool ok_ = false;
  std::future<void> ended_;  // ready once the job on the UI thread has ended
};

TEST(NativeWindowsTest, MainIsADecoratedFocusedWindowAndThePillFloatsWithoutFocusLettingClicksThrough) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  auto windows = testkit::native_windows(&why);
  if (!windows) GTEST_SKIP() << why;
  Display11 x;
  ASSERT_TRUE(x.ok());

  shelltest::ShellHarness shell({.desktop = desktop, .windows = windows});
  EXPECT_EQ(shell.app().window_backend_name(), "webkitgtk");
  std::optional<Window> main, pill;
  const pid_t self = getpid();
  ASSERT_TRUE(testkit::eventually([&] { return (main = x.client("sorvane-main", self)) && x.viewable(*main); }, 20s));
  ASSERT_TRUE(testkit::eventually([&] { return (pill = x.client("sorvane-dictation", self)) && x.viewable(*pill); }, 20s));

  // The main window: decorated by the window manager, titled, and given the focus.
  EXPECT_TRUE(testkit::eventually([&] { return x.active() == *main; }, 10s));
  auto extents = x.longs(*main, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(extents.size(), 4u);
  EXPECT_GT(extents[2], 0u) << "no title bar";
  EXPECT_EQ(x.frame(*main)[2], 1340);

  // The pill: above everything, out of the task bar and pager, undecorated,
  // never asking for the keyboard.
  const auto state = x.atoms(*pill, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_EQ(x.longs(*pill, "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0}));
  const auto hints = x.longs(*pill, "WM_HINTS");
  ASSERT_GE(hints.size(), 2u);
  EXPECT_TRUE((hints[0] & InputHint) && hints[1] == 0) << "the pill asks for the keyboard";

  // Another application has the keyboard; the pill takes clicks inside its
  // input region only, and never the focus.
  auto area = testkit::ChromiumTextArea::open(&why);
  ASSERT_NE(area, nullptr) << why;
  const auto p = x.frame(*pill);
  const auto m = x.frame(*main);
  const auto a = x.frame(static_cast<Window>(area->window()));
  shell.on_main([] {
    auto w = host::get_window("visualizer");
    ASSERT_TRUE(w->set_ignore_cursor_events(true));
    ASSERT_TRUE(w->set_input_region(platform::Rect{0, 300, 900, 100}));
  });
  // A point of the pill over the main window and clear of the other application's, in and out of the region.
  // (Without a compositor the window is also cut to what its page paints, which takes clicks away too.)
  std::optional<std::pair<int, int>> in_region, outside;
  for (int px = p[0] + 20; px < p[0] + p[2]; px += 40) {
    if (inside(a, px, p[1] + 350) || inside(a, px, p[1] + 600)) continue;
    if (inside(m, px, p[1] + 350) && !in_region) in_region = {px, p[1] + 350};
    if (inside(m, px, p[1] + 600) && !outside) outside = {px, p[1] + 600};
  }
  ASSERT_TRUE(in_region && outside) << "no point of the pill lies over the main window alone";

  // The window manager's frame takes the client's input shape as its own.
  const Window pill_frame = x.parent(*pill);
  ASSERT_TRUE(testkit::eventually(
      [&] {
        return x.takes_input_at(pill_frame, in_region->first - p[0], in_region->second - p[1]) &&
               !x.takes_input_at(pill_frame, outside->first - p[0], outside->second - p[1]);
      },
      5s))
      << "the pill's input region never reached its window";
  area->focus();
  x.click(outside->first, outside->second);
  EXPECT_TRUE(testkit::eventually([&] { return x.active() == *main; }, 5s))
      << "a click outside the pill's region did not reach the window below";

  // Hidden: unmapped; shown again: mapped.
  shell.on_main([] { ASSERT_TRUE(host::get_window("visualizer")->hide()); });
  EXPECT_TRUE(testkit::eventually([&] { return !x.viewable(*pill); }, 5s));
  shell.on_main([] { ASSERT_TRUE(host::get_window("visualizer")->show()); });
  EXPECT_TRUE(testkit::eventually([&] { return x.viewable(*pill); }, 5s));

}

// The program with native windows (the test session runs its pages without
// the sandbox), as the tests of whole starts run it.
struct NativeApp : testkit::RunningApp {
  explicit NativeApp(std::map<std::string, std::string> env = {}) : RunningApp({.env = with_native(std::move(env))}) {}
  static std::map<std::string, std::string> with_native(std::map<std::string, std::string> env) {
    env.emplace("SORVANE_TEST_NATIVE_WINDOWS", "1");
    env.emplace("SORVANE_TEST_WEBVIEW_SANDBOX", "0");
    return env;
  }
  // The connections a window's page has opened so far.
  size_t opened(const char* label) { return window(label)["pagesOpened"].get<size_t>(); }
  // The main window's and the pill's pages connected, as at every start.
  bool started() {
    return testkit::eventually([&] { return opened("main") >= 1 && opened("visualizer") >= 1; }, 20s);
  }
  std::string log() { return process().stdout_text() + process().stderr_text(); }
};

// The pages' web process: without the sandbox, a child of the program.
std::optional<pid_t> web_process(pid_t program) {
  const std::string proc = "/proc/" + std::to_string(program);
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    std::ifstream children(task.path() / "children");
    for (std::string child; children >> child;) {
      std::ifstream comm("/proc/" + child + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "WebKitWebProces") return static_cast<pid_t>(std::stoi(child));
    }
  }
  return std::nullopt;
}

// One program's pages, watched through a run: the views draw in software,
// so the program itself never loads a graphics driver (Mesa's brings
// libLLVM, tens of MiB), only the web process does, and that compiles only
// the pages' hot scripts. The shared web process ends: the pages it held
// load again in a new one, and the popover, which never had its page, still
// waits to be shown; its page loads when it first shows. A wake loads the
// pill's page afresh.
TEST(NativeWindowsTest, ThePagesLoadAsTheyShowAgainWhenTheirProcessEndsAndThePillsAfterAWake) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  NativeApp app;
  EXPECT_EQ(app.state()["app"]["windowBackend"], "webkitgtk");
  auto opened = [&](const char* label) { return app.opened(label); };
  ASSERT_TRUE(app.started()) << app.log();

  // No graphics driver in the program; the web process compiles only hot scripts.
  {
    const std::string proc = "/proc/" + std::to_string(app.process().pid());
    std::ifstream maps(proc + "/maps");
    ASSERT_TRUE(maps.good());
    std::string line;
    while (std::getline(maps, line)) {
      EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
      EXPECT_EQ(line.find("libLLVM"), std::string::npos) << line;
    }
    const auto web = web_process(app.process().pid());
    ASSERT_TRUE(web) << "no web process among the program's children";
    std::ifstream environ("/proc/" + std::to_string(*web) + "/environ");
    const std::string web_environment(std::istreambuf_iterator<char>(environ), {});
    EXPECT_NE(web_environment.find(std::string("JSC_thresholdForJITAfterWarmUp=10000") + '\0'), std::string::npos);
  }

  // The web process ends: main's and the pill's pages load again, the popover's does not.
  {
    const size_t main = opened("main"), pill = opened("visualizer");
    const auto web = web_process(app.process().pid());
    ASSERT_TRUE(web) << "no web process among the program's children";
    ASSERT_EQ(::kill(*web, SIGKILL), 0);
    EXPECT_TRUE(testkit::eventually([&] { return opened("main") > main && opened("visualizer") > pill; }, 20s))
        << app.process().stderr_text();
    EXPECT_EQ(opened("tray-popover"), 0u);
    const std::string log = app.log();
    EXPECT_NE(log.find("the page of window \"main\" ended (crashed); loading it again"), std::string::npos) << log;
    EXPECT_EQ(log.find("window \"tray-popover\" ended"), std::string::npos) << log;
  }

  // The pill's page loads again meanwhile: time enough for any page that was
  // on its way. Hidden since the start, the popover's page never loaded: the
  // shared web process holds nothing of it, until it shows.
  {
    const size_t pill = opened("visualizer");
    ASSERT_EQ(app.control("/__test/window", {{"label", "visualizer"}, {"action", "reload"}}).status, 200);
    ASSERT_TRUE(testkit::eventually([&] { return opened("visualizer") > pill; }, 20s));
    EXPECT_EQ(opened("tray-popover"), 0u);
    ASSERT_EQ(app.control("/__test/window", {{"label", "tray-popover"}, {"action", "show"}}).status, 200);
    EXPECT_TRUE(testkit::eventually([&] { return opened("tray-popover") >= 1; }, 20s))
        << "the popover's page did not load when it showed";
  }

  // A wake: the pill's page loads again, by one reload.
  {
    const size_t before = opened("visualizer");
    const size_t reloads = app.window("visualizer")["reloads"].get<size_t>();
    ASSERT_EQ(app.control("/__test/platform", {{"facility", "wake"}, {"action", "wake"}}).status, 200);
    EXPECT_TRUE(testkit::eventually([&] { return opened("visualizer") > before; }, 20s))
        << "the pill's page did not load again";
    EXPECT_EQ(app.window("visualizer")["reloads"], reloads + 1);
  }
}

// A web process that cannot start (here it finds no EGL driver and aborts)
// is not started again and again: a page that ended before it came waits for
// its page watch.
TEST(NativeWindowsTest, AWebProcessThatCannotStartIsNotStartedAgainWithoutPause) {
  std::string why;
  if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
  NativeApp app(std::map<std::string, std::string>{{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json"}});
  const std::string ended = "the page of window \"main\" ended (crashed) while loading";
  auto count = [&] {
    const std::string log = app.process().stderr_text() + app.process().stdout_text();
    size_t n = 0;
    for (auto at = log.find(ended); at != std::string::npos; at = log.find(ended, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(testkit::eventually([&] { return count() >= 1; }, 20s)) << app.process().stderr_text();
  // Well inside the watch's first wait (six seconds): no second start. (A
  // start again without pause comes within milliseconds of the end.)
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(count(), 1u) << app.process().stderr_text();
    std::this_thread::sleep_for(20ms);
  }
}

// Drawing a web view whose page is still on its way would block the loop
// that page's load needs: a shown window waits for its first page to commit,
// made on the display but unmapped.
TEST(NativeWindowsTest, AShownWindowMapsOnceItsFirstPageCommits) {
  std::string why;
  auto factory = testkit::native_windows(&why, {.map_hold = std::chrono::minutes(1)});
  if (!factory) GTEST_SKIP() << why;
  Display11 x;
  ASSERT_TRUE(x.ok());
  HeldPage page;
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-held");
  auto mapped = [&] { return x.mapped("sorvane-held"); };
  ASSERT_TRUE(testkit::eventually([&] { return page.requested(); }, 20s)) << "the page was never asked for";
  EXPECT_FALSE(testkit::eventually(mapped, 500ms)) << "the window mapped before its page came";
  // Made, unmapped, while its page loads: a page loading in a view never
  // realized could stall for good.
  EXPECT_TRUE(testkit::eventually([&] { return x.made("sorvane-held"); }, 5s))
      << "the window was not made while its page loaded";
  page.release();
  EXPECT_TRUE(testkit::eventually(mapped, 20s)) << "the window did not map once its page came";
}

TEST(NativeWindowsTest, AShownWindowWhosePageNeverComesMapsAfterAMoment) {
  std::string why;
  auto factory = testkit::native_windows(&why, {.map_hold = std::chrono::milliseconds(200)});
  if (!factory) GTEST_SKIP() << why;
  Display11 x;
  ASSERT_TRUE(x.ok());
  HeldPage page;  // never answers
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-held");
  EXPECT_TRUE(testkit::eventually([&] { return x.mapped("sorvane-held"); }, 20s));
}

// The pill's page waits for the shown window's: the views share one web
// process, whose one thread would run both pages' start while the user waits
// for the first.
TEST(NativeWindowsTest, ThePillsPageLoadsOnceTheShownWindowsPageHasLoaded) {
  std::string why;
  auto factory = testkit::native_windows(&why, {.map_hold = std::chrono::minutes(1), .page_patience = std::chrono::minutes(1)});
  if (!factory) GTEST_SKIP() << why;
  HeldPage page;
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-held");
  ui.open_pill("sorvane-pill");
  auto asked = [&] { return page.targets().size(); };
  ASSERT_TRUE(testkit::eventually([&] { return asked() >= 1; }, 20s)) << "the shown window's page was never asked for";
  // Both pages are asked for on the same turn of the loop when nothing holds
  // the pill's back: half a second without it is plenty.
  EXPECT_FALSE(testkit::eventually([&] { return asked() > 1; }, 500ms)) << "the pill's page was asked for meanwhile";
  page.release();
  EXPECT_TRUE(testkit::eventually([&] { return asked() >= 2; }, 20s)) << "the pill's page never loaded";
}

// A page that does not come is asked for again, each time after twice as
// long, and the log says so; a page that came is left alone.
TEST(NativeWindowsTest, APageThatDoesNotComeIsLoadedAgain) {
  std::string why;
  auto factory = testkit::native_windows(&why, {.map_hold = 100ms, .page_patience = 100ms});
  if (!factory) GTEST_SKIP() << why;
  HeldPage page;  // never answers
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-held");
  auto asked = [&] { return std::ranges::count(page.targets(), std::string("/page")); };
  // Loads made before the web process is up never reach the server, and the
  // waits double meanwhile: a second request (a load again that got there)
  // comes a wait or two after the first, a third only after twice as long.
  auto said = [&](const char* seconds) {
    const auto logged = ui.logged();
    return std::ranges::find(logged, std::string("the page of window \"sorvane-held\" has not come in ") + seconds +
                                         " s; loading it again") != logged.end();
  };
  EXPECT_TRUE(testkit::eventually([&] { return asked() >= 2 && said("0.1") && said("0.2"); }, 20s))
      << asked() << " requests; the backend said " << testing::PrintToString(ui.logged());
}

TEST(NativeWindowsTest, APageThatCameIsNotLoadedAgain) {
  std::string why;
  // Mapped only by its page's commit.
  auto factory = testkit::native_windows(&why, {.map_hold = std::chrono::minutes(1), .page_patience = 100ms});
  if (!factory) GTEST_SKIP() << why;
  Display11 x;
  ASSERT_TRUE(x.ok());
  HeldPage page(false);  // answers at once
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-answered");
  ASSERT_TRUE(testkit::eventually([&] { return x.mapped("sorvane-answered"); }, 20s));
  // Committed (the web process may have been slower to start than the
  // patience: a page asked for again meanwhile is fine, and its request may
  // still be on its way: counted once none has come for a while). For five
  // times the patience after, nothing more is asked for.
  auto count = [&] { return std::ranges::count(page.targets(), std::string("/page")); };
  auto asked = count();
  const auto settle_by = std::chrono::steady_clock::now() + 10s;
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quiet_since < 300ms && std::chrono::steady_clock::now() < settle_by) {
    std::this_thread::sleep_for(10ms);
    if (count() != asked) {
      asked = count();
      quiet_since = std::chrono::steady_clock::now();
    }
  }
  const auto logged = ui.logged().size();
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(std::ranges::count(page.targets(), std::string("/page")), asked);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ui.logged().size(), logged) << ui.logged().back();
}

// What a page of the window's own origin may capture, asked of the real
// permission handler through WebKit's made-up devices (this machine has no
// camera): the device names and the microphone, never the camera, alone or
// with the microphone; each refusal logged with what was asked and by which
// origin.
TEST(NativeWindowsTest, AnOwnPageMayCaptureTheMicrophoneAloneAndIsRefusedTheCamera) {
  std::string why;
  auto factory = testkit::native_windows(&why, {.mock_capture_devices = true});
  if (!factory) GTEST_SKIP() << why;
  HeldPage page(false, R"(<!doctype html><script>
    const report = (what, value) => fetch("/report?" + what + "=" + encodeURIComponent(value));
    const asked = (ask) => ask().then((s) => (s.getTracks().forEach((t) => t.stop()), "granted"), (e) => e.name);
    (async () => {
      const media = navigator.mediaDevices;
      await report("microphone", await asked(() => media.getUserMedia({ audio: true })));
      const named = (await media.enumerateDevices()).filter((d) => d.kind === "audioinput" && d.label).length;
      await report("named", named > 0 ? "yes" : "no");
      await report("camera", await asked(() => media.getUserMedia({ video: true })));
      await report("both", await asked(() => media.getUserMedia({ audio: true, video: true })));
    })().catch((e) => report("error", e.name + " " + e.message));
  </script>)");
  BackendOnItsThread ui(factory, page.url());
  ASSERT_TRUE(ui.ok());
  ui.open("sorvane-capture");
  auto reported = [&](const std::string& what) -> std::string {
    for (const auto& t : page.targets()) {
      if (t.starts_with("/report?" + what + "=")) return t.substr(what.size() + 9);
    }
    return "";
  };
  ASSERT_TRUE(testkit::eventually([&] { return !reported("both").empty() || !reported("error").empty(); }, 30s))
      << "the page reported nothing";
  EXPECT_EQ(reported("error"), "");
  EXPECT_EQ(reported("named"), "yes");
  EXPECT_EQ(reported("microphone"), "granted");
  EXPECT_EQ(reported("camera"), "NotAllowedError");
  EXPECT_EQ(reported("both"), "NotAllowedError");
  const std::string origin = page.url().substr(0, page.url().find("/page"));
  const auto lines = ui.logged();
  EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                         "refused the camera to the page of window \"sorvane-capture\" (" + origin + ")") == 1)
      << testing::PrintToString(lines);
  for (const auto& line : lines) EXPECT_EQ(line.find("/page"), std::string::npos) << line;
}

}  // namespace
