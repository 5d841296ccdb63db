// Pictures of the program's native windows as the X server holds them (the
// pixels WebKitGTK painted into the real windows on the test session's
// display), against golden images: Home in the main window and the popover
// at the size its page asks for as their windows' own pixels; the pill
// listening and pasted as the screen shows it, over a known desktop, in the
// pill's frame (what a person sees: the island and the desktop around it).
// The pages' words that change with the day are hidden and their transitions
// turned off, and the comparison allows what software rendering varies by: a
// channel tolerance and a small share of differing pixels. UPDATE_GOLDEN=1 writes the golden images instead (look
// at them); a picture that does not match is written beside the test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/account_service.h"
#include "support/native_windows.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/screen_pictures.h"
#include "support/temp_dir.h"
#include "support/x11_error_trap.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::Picture;
using testkit::difference;
using testkit::read_png;
using testkit::write_png;

const std::filesystem::path GOLDEN_DIR = std::filesystem::path(SORVANE_SOURCE_DIR) / "tests/desktop/golden";

// The share of painted pixels that may differ: what software rendering varies
// by, well under what a changed word in the pill makes (about 1%).
constexpr double ALLOWED = 0.004;

// No transitions, no caret, no words that change with the day.
const char* STILL = R"(
  *, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }
  .home__date, .home__greeting, .time-saved__figure, .tray-card__figure,
  .beads-axis > span:first-child, .tray-card__axis > span:first-child { visibility: hidden !important; })";

// "Pasted" shows for under a second, and a quiet microphone's notice replaces
// the words after a few, and the words go a moment after the paste: once the
// pill has shown a dictation's status, a longer timer does nothing when it
// comes due. (Not decided by what shows at that moment: under load the page
// may not have drawn the status of the events it was given when a timer they
// set comes due, and the words went before "Pasted" showed. Nor only when a
// timer is set: the status is watched as it is drawn, or a pill that showed
// "listening" while no timer was set could still lose its words.)
const char* HOLD_PASTED = R"(
  const run = window.setTimeout;
  let dictated = false;
  const shown = () =>
    (dictated ||= !!document.querySelector("[data-notch-island]")?.getAttribute("data-status"));
  new MutationObserver(shown).observe(document, { subtree: true, childList: true, attributes: true,
                                                   attributeFilter: ["data-status"] });
  window.setTimeout = (f, ms, ...rest) => {
    const held = ms >= 250 && typeof f === "function";
    if (held && shown()) return run(() => {}, ms);
    return held ? run(() => { if (!shown()) f(...rest); }, ms) : run(f, ms, ...rest);
  };)";

class Screen11 {
 public:
  Screen11() : d_(XOpenDisplay(nullptr)) {}
  ~Screen11() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // The mapped managed window whose WM_CLASS name is `name`.
  std::optional<Window> client(const std::string& name) {
    testkit::X11ErrorTrap trap(d_);  // a window may go while it is read
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> found;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), 0, 256, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      auto* windows = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < n && !found; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(d_, windows[i], &hint)) continue;
        if (hint.res_name && name == hint.res_name) found = windows[i];
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (data) XFree(data);
    XWindowAttributes a{};
    if (found && !(XGetWindowAttributes(d_, *found, &a) && a.map_state == IsViewable)) return std::nullopt;
    if (trap.failed()) return std::nullopt;
    return found;
  }

  // The window's place on the screen.
  std::optional<testkit::Box> frame(Window w) {
    testkit::X11ErrorTrap trap(d_);
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    if (trap.failed()) return std::nullopt;
    return testkit::Box{x, y, a.width, a.height};
  }

  // What the screen shows in the window's frame.
  std::optional<Picture> on_screen(Window w) {
    auto f = frame(w);
    auto screen = f ? testkit::grab_x11_screen() : std::nullopt;
    if (!screen) return std::nullopt;
    return testkit::crop(*screen, *f);
  }

  // The window's own pixels; with an alpha channel where its visual has one,
  // and clear outside its bounding shape.
  // Nothing while it cannot be read whole (the display refuses a window that
  // is going, or is moving partly off the screen).
  std::optional<Picture> capture(Window w) {
    testkit::X11ErrorTrap trap(d_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image || trap.failed()) {
      if (image) XDestroyImage(image);
      return std::nullopt;
    }
    Picture p{a.width, a.height, std::vector<unsigned char>(size_t(a.width) * a.height * 4)};
    auto channel = [](unsigned long pixel, unsigned long mask) {
      if (!mask) return 0u;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long v = (pixel & mask) >> shift, max = mask >> shift;
      return unsigned(v * 255 / max);
    };
    const bool alpha = a.depth == 32;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        unsigned char* o = &p.rgba[(size_t(y) * a.width + x) * 4];
        o[0] = channel(pixel, a.visual->red_mask);
        o[1] = channel(pixel, a.visual->green_mask);
        o[2] = channel(pixel, a.visual->blue_mask);
        o[3] = alpha ? (pixel >> 24) & 0xff : 255;
      }
    }
    XDestroyImage(image);
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d_, w, ShapeBounding, &count, &ordering);
    if (r) {
      std::vector<bool> kept(size_t(a.width) * a.height, false);
      for (int i = 0; i < count; ++i) {
        for (int y = std::max(0, int(r[i].y)); y < std::min(a.height, r[i].y + r[i].height); ++y) {
          for (int x = std::max(0, int(r[i].x)); x < std::min(a.width, r[i].x + r[i].width); ++x) {
            kept[size_t(y) * a.width + x] = true;
          }
        }
      }
      XFree(r);
      for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) std::fill_n(&p.rgba[i * 4], 4, 0);
      }
    }
    if (trap.failed()) return std::nullopt;
    return p;
  }

 private:
  Display* d_;
};

class NativePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testkit::native_windows(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(x_.ok());
  }

  // The window's picture once it matches its golden image, or one of the
  // others the moment may show (`also`; or, when recording, once it has held
  // still for a second), polled with a bound: the page paints when the
  // machine lets it.
  enum class Seen { Window, Screen };

  void expect_picture(const std::string& window_class, const std::string& name,
                      const std::vector<std::string>& also = {}, Seen seen = Seen::Window) {
    const auto golden_path = GOLDEN_DIR / ("native-" + name + ".png");
    const bool record = std::getenv("UPDATE_GOLDEN") != nullptr && std::string(std::getenv("UPDATE_GOLDEN")) == "1";
    const auto golden = record ? std::nullopt : read_png(golden_path);
    ASSERT_TRUE(record || golden) << "no golden image at " << golden_path << "; run with UPDATE_GOLDEN=1 once and look at it";
    std::vector<Picture> others;
    for (const auto& other : also) {
      if (record) break;
      auto picture = read_png(GOLDEN_DIR / ("native-" + other + ".png"));
      ASSERT_TRUE(picture) << "no golden image for " << other;
      others.push_back(std::move(*picture));
    }
    std::optional<Picture> last;
    double last_difference = 1;
    auto still_since = std::chrono::steady_clock::now();
    const bool done = testkit::eventually(
        [&] {
          auto w = x_.client(window_class);
          auto shot = !w ? std::nullopt : seen == Seen::Screen ? x_.on_screen(*w) : x_.capture(*w);
          if (!shot) return false;
          if (record) {
            if (!last || !(*last == *shot)) still_since = std::chrono::steady_clock::now();
            last = std::move(shot);
            return std::chrono::steady_clock::now() - still_since > 1s;
          }
          // Matching and held still: not a page on its way past the picture.
          const bool held = last && *last == *shot;
          last_difference = difference(*shot, *golden);
          for (const auto& other : others) last_difference = std::min(last_difference, difference(*shot, other));
          last = std::move(shot);
          if (held && last_difference < ALLOWED) return true;
          std::this_thread::sleep_for(40ms);
          return false;
        },
        60s);
    ASSERT_TRUE(last) << "no picture of " << window_class;
    if (record) {
      ASSERT_TRUE(done) << name << " never held still";
      ASSERT_TRUE(write_png(golden_path, *last));
      return;
    }
    if (!done) {
      const auto actual = std::filesystem::current_path() / ("native-" + name + ".actual.png");
      EXPECT_TRUE(write_png(actual, *last));
      ADD_FAILURE() << name << ": " << last_difference * 100 << "% of the pixels differ from " << golden_path
                    << " (" << last->width << "x" << last->height << " against " << golden->width << "x"
                    << golden->height << "); the picture is at " << actual;
    }
  }

  Screen11 x_;
};

TEST_F(NativePicturesTest, HomeThePillListeningAndPastedAndThePopoverLookAsTheirGoldenImages) {
  testkit::AccountService service;
  testkit::TempDir home;
  // The pill shows the words as they are heard.
  testkit::write_file(testkit::data_dir_in(home.path()) / "settings.json",
                      R"({"showLiveTranscriptBubble": true})");
  testkit::RunningApp app({.env = {{"SORVANE_TEST_NATIVE_WINDOWS", "1"},
                                   {"SORVANE_TEST_WEBVIEW_SANDBOX", "0"},
                                   {"SORVANE_TEST_PAGE_STYLE", STILL},
                                   {"SORVANE_TEST_PAGE_SCRIPTS", json{{"visualizer", HOLD_PASTED}}.dump()},
                                   {"SORVANE_ACCOUNT_BASE_URL", service.base_url()},
                                   {"SORVANE_API_BASE_URL", service.base_url()},
                                   {"SSL_CERT_FILE", service.ca_file().string()}},
                           .home = &home});
  ASSERT_EQ(app.state()["app"]["windowBackend"], "webkitgtk");
  auto opened = [&](const char* label) { return app.window(label)["pagesOpened"].get<size_t>(); };
  auto control = [&](const std::string& path, const json& body) {
    const auto reply = app.control(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << body.dump();
  };
  auto raise = [&](const std::string& event, const json& payload) {
    control("/__test/emit", {{"event", event}, {"payload", payload}});
  };

  // Signed in, with the microphone allowed: Home, the main page loaded
  // afresh, the pill out of its way.
  control("/__test/platform", {{"facility", "permissions"}, {"microphone", "authorized"}, {"listenEvent", "granted"}});
  const auto credential = service.issue_credential(testkit::AccountService::session_members({.id = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d"}));
  control("/__test/platform", {{"facility", "keychain"},
                               {"put",
                                {{"service", "com.sorvaneline.native-auth.v1"},
                                 {"account", "account"},
                                 {"data", credential}}}});
  ASSERT_TRUE(testkit::eventually([&] { return opened("main") >= 1 && opened("visualizer") >= 1; }, 30s))
      << app.process().stdout_text() << app.process().stderr_text();
  const size_t main_pages = opened("main");
  control("/__test/window", {{"label", "visualizer"}, {"action", "hide"}});
  control("/__test/window", {{"label", "main"}, {"action", "reload"}});
  ASSERT_TRUE(testkit::eventually([&] { return opened("main") > main_pages; }, 30s));
  expect_picture("sorvane-main", "home");

  // The pill, over the known desktop alone: a dictation heard, then pasted.
  testkit::X11Backdrop desktop;
  ASSERT_TRUE(desktop.ok()) << "the desktop behind the pill never showed";
  control("/__test/window", {{"label", "main"}, {"action", "hide"}});
  control("/__test/window", {{"label", "visualizer"}, {"action", "show"}});
  raise("overlay-panic-reset", json::object());
  raise("visualizer-layout", {{"notch", true}, {"notchWidth", 200}, {"barHeight", 32}, {"topTaken", false}});
  raise("start-recording", {{"session_id", 101}});
  raise("stream-ready", {{"session_id", 101}});
  raise("asr-transcript", {{"session_id", 101}, {"utterance_id", "u1"}, {"text", "Remind me to call"}, {"is_final", true}});
  raise("asr-transcript",
        {{"session_id", 101}, {"utterance_id", "u2"}, {"text", "the dentist tomorrow"}, {"is_final", false}});
  expect_picture("sorvane-dictation", "pill-listening", {}, Seen::Screen);
  raise("stop-and-process", {{"session_id", 101}});
  raise("dictation-pasted", {{"session_id", 101}});
  raise("paste-complete", {{"session_id", 101}});
  // Under load the words may have gone already when "Pasted" is drawn, as
  // they do a moment after every paste.
  expect_picture("sorvane-dictation", "pill-pasted", {"pill-pasted-words-gone"}, Seen::Screen);
  if (HasFailure()) ADD_FAILURE() << "the program said:\n" << app.process().stdout_text() << app.process().stderr_text();

  // The popover, shown as the status icon shows it.
  control("/__test/window", {{"label", "tray-popover"}, {"action", "show"}});
  ASSERT_TRUE(testkit::eventually([&] { return opened("tray-popover") >= 1; }, 30s));
  expect_picture("sorvane-menu", "popover");
}

}  // namespace
