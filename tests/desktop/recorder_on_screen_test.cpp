// The recorder window of a real recording as a person sees it: the program
// started as a user starts it (no test channel: its own X11 desktop, the
// session's sound server and keyring, native windows), its system trust store
// holding the loopback account service's certificate authority (a private
// mount namespace binds the test CA over the store's file), signed in through
// the "system browser" (a handler of the HOME's own mimeapps.list that
// follows the sign-in page's redirect back to the program), and driven with
// XTest clicks and keys on its main window: Meetings, Start meeting, Enter.
// The whole screen is read back over a known desktop with another
// application's window under the recorder, without and with a compositor:
// the recorder maps undecorated, above the other window, at the default
// point of the work area, and shows the card its page draws (no black or
// white box), and outside its rounded corners the window behind it. Then a
// drag of the card by its header to the top docks it when the button comes
// up, and the first pull down of the docked strip, pressed as soon as it
// shows open, pops it out again; the strip's lower corners and the popped-out
// card's show the window behind them too. The grabs are kept beside the
// test's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/account_service.h"
#include "support/eventually.h"
#include "support/native_windows.h"
#include "support/process.h"
#include "support/screen_pictures.h"
#include "support/temp_dir.h"
#include "support/x11_error_trap.h"
#include "support/x11_windows.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Box;

constexpr const char* UNSHARE = "/usr/bin/unshare";
constexpr const char* CURL = "/usr/bin/curl";
// The card's own colour (rgba(24, 23, 29, 0.96) over the page).
constexpr int CARD[3] = {24, 23, 29};
// The sign-in page's buttons, and the "Start meeting" buttons of the
// Meetings page and its dialog with nothing over them.
constexpr int SIGN_IN_BUTTON[3] = {0x33, 0x33, 0x36};
constexpr int START_BUTTON[3] = {0x67, 0x52, 0xff};
// The other application's window: a colour no page of ours paints.
constexpr unsigned long OTHER_RGB = 0x2e7d32;

std::string shown(const std::optional<Box>& b) {
  if (!b) return "nothing";
  return std::to_string(b->width) + "x" + std::to_string(b->height) + " at " + std::to_string(b->x) + "," +
         std::to_string(b->y);
}

// Why a person's run cannot be set up here, or nothing.
std::optional<std::string> cannot_run() {
  const char* manager = std::getenv("SORVANE_TEST_WINDOW_MANAGER");
  if (!std::getenv("DISPLAY") || !manager || std::string(manager) != "openbox") {
    return "needs the test session's display with openbox (scripts/session-services.sh)";
  }
  std::string why;
  if (!testkit::native_windows_built(&why)) return why;
  for (const char* tool : {UNSHARE, CURL}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  // The trust store is replaced in a mount namespace of the program's own.
  auto probe = testkit::ChildProcess::spawn({.argv = {UNSHARE, "-m", "--propagation", "private", "true"}});
  auto done = probe->wait_exit(10s);
  if (!done || !done->exited || done->code != 0) return "no private mount namespace can be made here";
  return std::nullopt;
}

class Screen11 {
 public:
  Screen11() : d_(XOpenDisplay(nullptr)) {}
  ~Screen11() {
    if (other_) XDestroyWindow(d_, other_);
    if (d_) XCloseDisplay(d_);
  }
  Screen11(const Screen11&) = delete;
  Screen11& operator=(const Screen11&) = delete;
  bool ok() const { return d_ != nullptr; }
  Display* display() { return d_; }

  // The program's viewable, managed window of the class, or 0.
  Window client(const std::string& window_class, pid_t pid) { return testkit::managed_window(d_, window_class, pid); }
  std::optional<Box> frame(Window w) { return testkit::frame_on_screen(d_, w); }
  std::vector<std::string> atoms(Window w, const char* name) { return testkit::window_atoms(d_, w, name); }
  std::vector<unsigned long> longs(Window w, const char* name) {
    testkit::X11ErrorTrap trap(d_);
    return testkit::window_longs(d_, w, name);
  }
  // Where the window manager lets windows go (x, y, width, height).
  Box work_area() {
    const auto area = longs(DefaultRootWindow(d_), "_NET_WORKAREA");
    if (area.size() < 4) return Box{0, 0, DisplayWidth(d_, 0), DisplayHeight(d_, 0)};
    return Box{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
  }

  // Another application's window, filled with one colour and undecorated
  // (all of it that colour), mapped where the recorder will open.
  bool open_other(Box where) {
    other_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), where.x, where.y, where.width, where.height, 0, 0,
                                 OTHER_RGB);
    XClassHint hint{const_cast<char*>("other-application"), const_cast<char*>("Other")};
    XSetClassHint(d_, other_, &hint);
    // The Motif hints' flags (decorations given) and no decorations.
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motif_hints = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d_, other_, motif_hints, motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = where.x;
    size.y = where.y;
    size.width = where.width;
    size.height = where.height;
    XSetWMNormalHints(d_, other_, &size);
    XMapRaised(d_, other_);
    XSync(d_, False);
    return testkit::eventually([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(d_, other_, &a) && a.map_state == IsViewable;
    }, 10s);
  }
  Window other() const { return other_; }
  // The other window fills the screen (under the recorder, which stays above).
  bool other_fills(Box screen) {
    XMoveResizeWindow(d_, other_, screen.x, screen.y, screen.width, screen.height);
    XSync(d_, False);
    return testkit::eventually([&] { return frame(other_) == screen; }, 5s);
  }
  // Raised above the windows that came since, as a click on it would.
  void raise_other() {
    XRaiseWindow(d_, other_);
    XSync(d_, False);
  }
  // Bottom to top, as the window manager stacks its clients.
  std::vector<unsigned long> stacking() { return longs(DefaultRootWindow(d_), "_NET_CLIENT_LIST_STACKING"); }

  void move_pointer(int x, int y) { testkit::fake_pointer_move(d_, x, y); }
  void button(bool down) { testkit::fake_left_button(d_, down); }
  void click(int x, int y) {
    move_pointer(x, y);
    std::this_thread::sleep_for(150ms);  // a hover the page can see, as a hand makes
    button(true);
    button(false);
  }
  void key(const char* name) {
    const KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(name));
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  Window other_ = 0;
};

// What shows inside a box of the screen, as shares of its pixels.
struct Look {
  double card = 0;   // the card's own colour
  double black = 0;  // pure black
  double white = 0;  // near white
  double other = 0;  // the other application's window
};

Look look_inside(const testkit::Picture& screen, Box b) {
  Look l;
  int n = 0;
  auto near = [](const unsigned char* p, int r, int g, int bl, int tol) {
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - bl) <= tol;
  };
  for (int y = std::max(0, b.y); y < std::min(screen.height, b.y + b.height); ++y) {
    for (int x = std::max(0, b.x); x < std::min(screen.width, b.x + b.width); ++x) {
      const unsigned char* p = screen.at(x, y);
      ++n;
      l.card += near(p, CARD[0], CARD[1], CARD[2], 6);
      l.black += near(p, 0, 0, 0, 4);
      l.white += p[0] > 235 && p[1] > 235 && p[2] > 235;
      l.other += near(p, (OTHER_RGB >> 16) & 0xff, (OTHER_RGB >> 8) & 0xff, OTHER_RGB & 0xff, 6);
    }
  }
  if (n > 0) {
    l.card /= n;
    l.black /= n;
    l.white /= n;
    l.other /= n;
  }
  return l;
}

// The least share of the other application's window in the 3x3 pixels at
// each of the box's corners (the docked strip's top corners are square:
// `top` false leaves them out). Outside a card's rounded corners the screen
// shows what is behind the recorder window.
double corners_other(const testkit::Picture& screen, Box b, bool top = true) {
  double least = 1;
  for (int y : {b.y, b.y + b.height - 3}) {
    if (!top && y == b.y) continue;
    for (int x : {b.x, b.x + b.width - 3}) least = std::min(least, look_inside(screen, Box{x, y, 3, 3}).other);
  }
  return least;
}

// Polls the whole screen until the recorder's corners show the other window
// (at most 5 s); the last grab is kept as `name`. False with what showed.
bool corners_show_other(Screen11& x, Window recorder, bool top, const std::string& name, std::string* shown_instead) {
  std::optional<testkit::Picture> screen;
  std::optional<Box> at;
  double least = 0;
  const bool ok = testkit::eventually([&] {
    screen = testkit::grab_x11_screen();
    at = x.frame(recorder);
    return screen && at && (least = corners_other(*screen, *at, top)) > 0.99;
  }, 5s);
  if (screen) testkit::write_png(fs::current_path() / name, *screen);
  if (!ok) *shown_instead = "the corners of " + shown(at) + " show the window behind in " + std::to_string(least);
  return ok;
}

void keep(const std::string& name) {
  if (auto screen = testkit::grab_x11_screen()) testkit::write_png(fs::current_path() / name, *screen);
}

// A setting as the program's settings file holds it now.
std::optional<nlohmann::json> setting(const fs::path& home, const char* key) {
  std::ifstream in(home / ".local/share/sorvane/settings.json");
  auto settings = nlohmann::json::parse(in, nullptr, false);
  if (settings.is_discarded() || !settings.is_object() || !settings.contains(key)) return std::nullopt;
  return settings[key];
}

std::optional<nlohmann::json> placement(const fs::path& home) { return setting(home, "meetingRecorderPlacement"); }

// Whether the whole screen shows about this colour at (x, y).
bool screen_shows(int x, int y, const int (&rgb)[3]) {
  auto screen = testkit::grab_x11_screen();
  if (!screen || x < 0 || y < 0 || x >= screen->width || y >= screen->height) return false;
  const unsigned char* p = screen->at(x, y);
  return std::abs(p[0] - rgb[0]) <= 12 && std::abs(p[1] - rgb[1]) <= 12 && std::abs(p[2] - rgb[2]) <= 12;
}

class RecorderOnScreen : public testing::TestWithParam<bool> {};

TEST_P(RecorderOnScreen, ARealRecordingShowsItsCardAboveOtherWindowsDocksAndPopsOut) {
  const bool composited = GetParam();
  const std::string suffix = composited ? "-composited" : "";
  if (auto why = cannot_run()) GTEST_SKIP() << *why;
  std::string why;
  std::unique_ptr<testkit::X11Compositor> compositor;
  if (composited && !(compositor = testkit::X11Compositor::start(&why))) GTEST_SKIP() << why;
  Screen11 x;
  ASSERT_TRUE(x.ok());
  testkit::X11Backdrop backdrop;
  ASSERT_TRUE(backdrop.ok()) << "the desktop never showed";

  // Where the recorder opens: 20 points inside the work area's bottom right corner.
  const Box area = x.work_area();
  const Box want{area.x + area.width - 20 - 400, area.y + area.height - 20 - 268, 400, 268};
  ASSERT_TRUE(x.open_other(Box{want.x - 200, want.y - 200, area.x + area.width - (want.x - 200),
                               area.y + area.height - (want.y - 200)}));

  // The user's HOME: the system browser is a handler of its own that follows the
  // sign-in page's redirect back to the program, trusting the service's CA.
  testkit::AccountService service;
  testkit::TempDir home;
  const fs::path apps = home.path() / ".local/share/applications";
  fs::create_directories(apps);
  fs::create_directories(home.path() / ".config");
  const fs::path browser = home.path() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nexec " << CURL << " -sS -L --max-time 20 --cacert '"
                         << service.ca_file().string() << "' -o /dev/null \"$1\"\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(apps / "test-browser.desktop") << "[Desktop Entry]\nType=Application\nName=Browser\nExec="
                                               << browser.string()
                                               << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(home.path() / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
         "x-scheme-handler/http=test-browser.desktop\n";

  auto app = testkit::ChildProcess::spawn(
      {.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", UNSHARE, "-m", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind \"$1\" /etc/ssl/certs/ca-certificates.crt && exec \"$2\"", "-",
                service.ca_file().string(), testkit::sorvane_binary()},
       .env = {{"HOME", home.str()},
               {"SORVANE_ACCOUNT_BASE_URL", service.base_url()},
               {"SORVANE_API_BASE_URL", service.base_url()},
               // Nothing outside this machine: the other services at a loopback port where
               // nothing listens (a cloud recording's captions then say they are unavailable).
               {"SORVANE_SPEECH_BASE_URL", "wss://127.0.0.1:1"},
               {"SORVANE_FUNCTIONS_BASE_URL", "https://127.0.0.1:1"},
               {"SORVANE_SPEED_TEST_URL", "https://127.0.0.1:1"},
               {"SORVANE_UPDATE_FEED_URL", "https://127.0.0.1:1/updates/{{target}}.json"},
               {"SORVANE_IP_LOCATION_URL", "https://127.0.0.1:1"},
               {"SORVANE_MODEL_DOWNLOAD_BASE_URL", "https://127.0.0.1:1"},
               {"SORVANE_MODEL_UPSTREAM_BASE_URL", "https://127.0.0.1:1"}},
       .unset_env = {"SORVANE_TEST_CONTROL_TOKEN", "SSL_CERT_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                     "XDG_DATA_DIRS", "BROWSER"},
       .cwd = home.str()});
  const pid_t pid = app->pid();
  auto log = [&] { return app->stdout_text() + app->stderr_text(); };
  Window main = 0;
  ASSERT_TRUE(testkit::eventually([&] { return (main = x.client("sorvane-main", pid)) != 0; }, 30s)) << log();
  std::optional<Box> page;
  ASSERT_TRUE(testkit::eventually([&] { return (page = x.frame(main)).has_value(); }, 5s));
  const int cx = page->x + page->width / 2, cy = page->y + page->height / 2;

  // Signing in: "Continue with Google" under the card's lead text, clicked
  // once the screen shows it; the browser comes back to the program.
  ASSERT_TRUE(testkit::eventually([&] {
    if (!service.authorizations().empty()) return true;
    if (!testkit::eventually([&] { return screen_shows(cx - 150, cy + 52, SIGN_IN_BUTTON); }, 3s)) return false;
    x.click(cx, cy + 52);
    return testkit::eventually([&] { return !service.authorizations().empty(); }, 3s);
  }, 40s)) << "the sign-in never reached the browser\n" << log();
  // The signed-in pages check the hotkeys first: Openbox's own keys take the
  // default dictation key, so the program moves dictation to another one
  // (stored as "hotkey") and opens Settings to say so.
  ASSERT_TRUE(testkit::eventually([&] { return setting(home.path(), "hotkey").has_value(); }, 30s))
      << "the signed-in pages never moved the dictation key off Openbox's\n" << log();

  // Meetings, Start meeting, Enter: Fully Cloud, the mode the dialog offers
  // first. Each press waits for the screen to show what it presses: the
  // Meetings page's "Start meeting" in its own colour (nothing over it),
  // then the dialog's. Escape and Meetings are pressed again until the page
  // shows: either may come before Settings has opened, or only close it.
  const int start_x = page->x + 351, start_y = page->y + 81;
  const int dialog_x = cx + 289, dialog_y = cy + 172;
  Window recorder = 0;
  ASSERT_TRUE(testkit::eventually([&] {
    if (!screen_shows(start_x, start_y, START_BUTTON)) {
      x.key("Escape");
      x.click(page->x + 80, page->y + 258);
      if (!testkit::eventually([&] { return screen_shows(start_x, start_y, START_BUTTON); }, 600ms)) return false;
    }
    x.click(start_x, start_y);
    if (!testkit::eventually([&] { return screen_shows(dialog_x, dialog_y, START_BUTTON); }, 3s)) return false;
    x.key("Return");
    return testkit::eventually([&] { return (recorder = x.client("sorvane-recorder", pid)) != 0; }, 6s);
  }, 60s)) << "no recording started\n" << log();

  // The other application comes to the front (the recorder stays above it).
  x.raise_other();
  ASSERT_TRUE(testkit::eventually([&] {
    const auto stack = x.stacking();
    const auto main_at = std::find(stack.begin(), stack.end(), main);
    const auto other_at = std::find(stack.begin(), stack.end(), x.other());
    return main_at != stack.end() && other_at != stack.end() && other_at > main_at;
  }, 5s));

  // At the default point, undecorated, above the other application, out of the task bar.
  std::optional<Box> at;
  EXPECT_TRUE(testkit::eventually([&] {
    at = x.frame(recorder);
    return at && at->x == want.x && at->y == want.y && at->width == want.width;
  }, 10s)) << "at " << shown(at) << ", expected the top left of " << shown(want);
  const auto state = x.atoms(recorder, "_NET_WM_STATE");
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(std::find(state.begin(), state.end(), s), state.end()) << s;
  }
  EXPECT_EQ(x.longs(recorder, "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0})) << "decorated";
  const auto stack = x.stacking();
  const auto rec_at = std::find(stack.begin(), stack.end(), recorder);
  const auto other_at = std::find(stack.begin(), stack.end(), x.other());
  EXPECT_TRUE(rec_at != stack.end() && other_at != stack.end() && rec_at > other_at)
      << "the recorder is not above the other window";

  // The screen shows the card: its colour over most of the window (inset past
  // its rounded corners), neither black nor white, nothing of the other
  // window; beside it, the other window.
  Look card, beside;
  const bool drawn = testkit::eventually([&] {
    auto screen = testkit::grab_x11_screen();
    at = x.frame(recorder);
    if (!screen || !at) return false;
    card = look_inside(*screen, Box{at->x + 16, at->y + 16, at->width - 32, at->height - 32});
    beside = look_inside(*screen, Box{at->x - 40, at->y + 16, 30, at->height - 32});
    return card.card > 0.4 && card.black < 0.02 && card.white < 0.1 && card.other == 0 && beside.other > 0.95;
  }, 15s);
  keep("recorder-recording" + suffix + ".png");
  EXPECT_TRUE(drawn) << "the recorder's card did not show as drawn (card colour " << card.card << ", black "
                     << card.black << ", white " << card.white << ", other window " << card.other
                     << "; beside it the other window " << beside.other << ")\n" << log();
  // The window takes the card's height once the page has measured it.
  EXPECT_TRUE(testkit::eventually([&] { return (at = x.frame(recorder)) && at->height < 268; }, 10s))
      << "the window kept its first height instead of the card's: " << shown(at);
  // Outside the card's rounded corners the other window shows, not squares of the recorder's own.
  std::string instead;
  EXPECT_TRUE(corners_show_other(x, recorder, true, "recorder-corners" + suffix + ".png", &instead)) << instead;

  // From here the other window is behind the recorder wherever it goes.
  ASSERT_TRUE(x.other_fills(Box{0, 0, DisplayWidth(x.display(), 0), DisplayHeight(x.display(), 0)}));

  // A drag of the card by its header to the top: it docks when the button
  // comes up, a strip at the top centre.
  const Box floating = *at;
  x.move_pointer(floating.x + 80, floating.y + 29);
  std::this_thread::sleep_for(200ms);
  x.button(true);
  std::this_thread::sleep_for(150ms);  // the page asks the window manager to move it
  for (int step = 1; step <= 40 && floating.y + 29 - step * 25 >= 8; ++step) {
    x.move_pointer(floating.x + 80 - step * 5, floating.y + 29 - step * 25);
    std::this_thread::sleep_for(30ms);
  }
  x.move_pointer(floating.x - 120, 8);
  // Released once the card has followed the pointer up to the top bar.
  testkit::eventually([&] { return (at = x.frame(recorder)) && at->y <= 16; }, 3s);
  x.button(false);
  const int centre = area.x + area.width / 2;
  EXPECT_TRUE(testkit::eventually([&] {
    at = x.frame(recorder);
    return at && at->y == 0 && std::abs(at->x + at->width / 2 - centre) <= 1 && at->height <= 40;
  }, 10s)) << "after the drag at " << shown(at) << ", expected the strip at the top centre";
  EXPECT_TRUE(testkit::eventually([&] {
    auto p = placement(home.path());
    return p && (*p)["docked"] == true;
  }, 5s));
  // The strip's lower corners are rounded: the other window shows there.
  EXPECT_TRUE(corners_show_other(x, recorder, false, "recorder-docked" + suffix + ".png", &instead)) << instead;

  // The strip opens under the pointer; its first pull down pops the card out
  // under the pointer (the page heard the drag's release).
  x.move_pointer(centre, 12);
  EXPECT_TRUE(testkit::eventually([&] { return (at = x.frame(recorder)) && at->height > 40; }, 5s))
      << "the strip did not open under the pointer: " << shown(at);
  // Pressed as soon as the screen shows it open: its body under its top row
  // covers the other window.
  Look body;
  EXPECT_TRUE(testkit::eventually([&] {
    auto screen = testkit::grab_x11_screen();
    return screen && (body = look_inside(*screen, Box{centre - 50, 40, 100, 16})).other == 0;
  }, 5s)) << "the open strip never showed (the other window in " << body.other << " of its body)";
  x.move_pointer(centre, 14);
  x.button(true);
  for (int step = 1; step <= 30; ++step) {
    x.move_pointer(centre, 12 + step * 8);
    std::this_thread::sleep_for(40ms);
  }
  x.button(false);
  EXPECT_TRUE(testkit::eventually([&] {
    at = x.frame(recorder);
    auto p = placement(home.path());
    return at && at->y > 40 && at->width == 400 && p && (*p)["docked"] == false;
  }, 10s)) << "the first pull did not pop the strip out: " << shown(at) << "\n" << log();
  // Shrunk as it pops out and grown again: the cut follows the card.
  EXPECT_TRUE(corners_show_other(x, recorder, true, "recorder-popped-out" + suffix + ".png", &instead)) << instead;
}

INSTANTIATE_TEST_SUITE_P(Desktops, RecorderOnScreen, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderACompositor" : "WithoutACompositor"; });

}  // namespace
