// Pasting on the private X display of the test session: the pasteboard over
// the CLIPBOARD selection read back by xclip, and the paste keys arriving at
// a focused window, as a terminal's chord when a terminal is in front.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_events.h"
#include "platform/linux/x11_pasteboard.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
namespace type = platform::pasteboard_type;

constexpr const char* XCLIP = "/usr/bin/xclip";

std::optional<std::string> xclip_out(const std::string& target) {
  auto child = testkit::ChildProcess::spawn({{XCLIP, "-selection", "clipboard", "-o", "-t", target}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

class X11PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    if (!std::filesystem::exists(XCLIP)) GTEST_SKIP() << "xclip is not installed";
    auto clip = platform::X11Clipboard::open();
    ASSERT_NE(clip, nullptr);
    pasteboard = platform::x11_pasteboard(std::shared_ptr<platform::X11Clipboard>(std::move(clip)));
  }
  testkit::TempDir dir;
  std::shared_ptr<platform::Pasteboard> pasteboard;
};

TEST_F(X11PasteTest, ThePasteboardsThreeTypesReachAnotherApplicationAndASnapshotComesBackWhole) {
  const auto before = pasteboard->change_count();
  const auto cleared = pasteboard->clear_contents();
  EXPECT_EQ(cleared, before + 1);
  ASSERT_TRUE(pasteboard->set_string("héllo", type::PLAIN_TEXT));
  ASSERT_TRUE(pasteboard->set_string("<b>héllo</b>", type::HTML));
  ASSERT_TRUE(pasteboard->set_string("{\\rtf1 hello}", type::RTF));
  EXPECT_EQ(pasteboard->change_count(), cleared) << "writing representations is not a new owner";

  EXPECT_EQ(xclip_out("UTF8_STRING"), "héllo");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), "héllo");
  EXPECT_EQ(xclip_out("text/html"), "<b>héllo</b>");
  EXPECT_EQ(xclip_out("text/rtf"), "{\\rtf1 hello}");
  EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{std::string(type::PLAIN_TEXT), std::string(type::HTML),
                                                           std::string(type::RTF)}));
  EXPECT_EQ(pasteboard->string_for_type(type::HTML), "<b>héllo</b>");

  // Another application's clipboard with a type we know nothing of.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const auto file = dir.path() / "pic.png";
  std::ofstream(file, std::ios::binary) << png;
  auto other = testkit::ChildProcess::spawn({{XCLIP, "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                              file.string()}});
  ASSERT_TRUE(testkit::eventually([&] { return pasteboard->change_count() > cleared; }, 10s));
  const auto snapshot = pasteboard->items();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].representations, (std::vector<std::pair<std::string, std::string>>{{"image/png", png}}));

  // Our paste, then the snapshot back: the other application's bytes as they were.
  pasteboard->clear_contents();
  ASSERT_TRUE(pasteboard->set_string("dictated", type::PLAIN_TEXT));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "dictated");
  pasteboard->clear_contents();
  ASSERT_TRUE(pasteboard->write_items(snapshot));
  EXPECT_EQ(xclip_out("image/png"), png);
  EXPECT_EQ(xclip_out("UTF8_STRING"), std::nullopt) << "nothing of ours is left";

  // A write after someone else took the clipboard is refused, not forced.
  auto thief = testkit::ChildProcess::spawn({{XCLIP, "-quiet", "-selection", "clipboard", "-i", file.string()}});
  const auto now = pasteboard->change_count();
  ASSERT_TRUE(testkit::eventually([&] { return pasteboard->change_count() > now; }, 10s));
  EXPECT_FALSE(pasteboard->set_string("late", type::PLAIN_TEXT));
}

// A window that takes the keyboard focus and records the keys it gets.
struct FocusedWindow {
  Display* d = XOpenDisplay(nullptr);
  Window w = 0;
  explicit FocusedWindow(const char* window_class) {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>(window_class), const_cast<char*>(window_class)};
    XSetClassHint(d, w, &hint);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    do XNextEvent(d, &ev); while (ev.type != MapNotify);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // What a window manager would say: this window is active.
    long active = static_cast<long>(w);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(d, False);
  }
  ~FocusedWindow() {
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  // The next press of `sym`'s key: its modifier state.
  std::optional<unsigned> next_press(KeySym sym) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == sym) return ev.xkey.state;
      }
      testkit::eventually([&] { return XPending(d) > 0; }, 100ms);
    }
    return std::nullopt;
  }
};

TEST(X11KeyEventsTest, PasteIsControlVAndControlShiftVInATerminal) {
  if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
    GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
  }
  auto connection = platform::x11::Connection::open();
  ASSERT_NE(connection, nullptr);
  auto keys = platform::x11_key_events(connection);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->method(), "XTest");

  struct Case {
    const char* window_class;
    unsigned expected_state;
  };
  for (const Case c : {Case{"Gedit", ControlMask}, Case{"kitty", ControlMask | ShiftMask}}) {
    FocusedWindow window(c.window_class);
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, true}));
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, false}));
    const auto state = window.next_press(XK_v);
    ASSERT_TRUE(state.has_value()) << c.window_class;
    EXPECT_EQ(*state & (ControlMask | ShiftMask | Mod1Mask), c.expected_state) << c.window_class;
  }
  EXPECT_FALSE(keys->post({999, 0, true})) << "a key the program never types";
  EXPECT_TRUE(platform::is_terminal_class("Gnome-terminal"));
  EXPECT_FALSE(platform::is_terminal_class("firefox"));
}

}  // namespace
