// Pasting on the private X display of the test session: the pasteboard over
// the CLIPBOARD selection read back by xclip, and the paste keys arriving at
// the window in front as the chord its kind of program binds.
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
#include "support/x11_windows.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace type = platform::pasteboard_type;

// xclip runs as a process of its own, so what it reads or offers crosses the X selection protocol
// between two clients. The tests use it both ways: as a reader with -o and as a rival owner with
// -i.
constexpr const char* XCLIP = "/usr/bin/xclip";

// Asks for the selection converted to one target. A timeout or a non-zero exit gives nullopt,
// which keeps "this target is not offered" apart from an empty text.
std::optional<std::string> xclip_out(const std::string& target, const std::string& selection = "clipboard") {
  auto child = testkit::ChildProcess::spawn({{XCLIP, "-selection", selection, "-o", "-t", target}});
  auto status = child->wait_exit(10s);
  if (!status || status->code != 0) return std::nullopt;
  return child->stdout_text();
}

class X11PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything connects: these tests replace the clipboard and take the keyboard
    // focus of whatever display they reach.
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    if (!std::filesystem::exists(XCLIP)) GTEST_SKIP() << "xclip is not installed";
    clipboard = platform::X11Clipboard::open();
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // clipboard again.
    ASSERT_NE(clipboard, nullptr);
    pasteboard = platform::x11_pasteboard(clipboard);
  }
  testkit::TempDir dir;
  std::shared_ptr<platform::X11Clipboard> clipboard;
  std::shared_ptr<platform::Pasteboard> pasteboard;
};

TEST_F(X11PasteTest, ThePasteboardsThreeTypesReachAnotherApplicationAndASnapshotComesBackWhole) {
  // Counts are compared with this starting value, as earlier use of the display may have left it
  // at any number.
  const auto before = pasteboard->change_count();
  const auto cleared = pasteboard->clear_contents();
  EXPECT_EQ(cleared, before + 1);
  ASSERT_TRUE(pasteboard->set_string("héllo", type::PLAIN_TEXT));
  ASSERT_TRUE(pasteboard->set_string("<b>héllo</b>", type::HTML));
  ASSERT_TRUE(pasteboard->set_string("{\\rtf1 hello}", type::RTF));
  EXPECT_EQ(pasteboard->change_count(), cleared) << "writing representations is not a new owner";

  // One PLAIN_TEXT string has to answer under two target names, since applications differ in which
  // of them they ask for.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "héllo");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), "héllo");
  EXPECT_EQ(xclip_out("text/html"), "<b>héllo</b>");
  EXPECT_EQ(xclip_out("text/rtf"), "{\\rtf1 hello}");
  EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{std::string(type::PLAIN_TEXT), std::string(type::HTML),
                                                           std::string(type::RTF)}));
  EXPECT_EQ(pasteboard->string_for_type(type::HTML), "<b>héllo</b>");

  // Another application's clipboard with a type we know nothing of.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The sample holds three NUL bytes, hence its explicit length of 16: a plain C string would end
  // after the first 8 bytes, and a truncating transfer would go unnoticed.
  const auto file = dir.path() / "pic.png";
  // The temporary stream closes at the end of this statement, so the file is complete before xclip
  // opens it.
  std::ofstream(file, std::ios::binary) << png;
  // With -quiet xclip stays in the foreground, so the spawned process is itself the selection's
  // owner instead of forking one into the background.
  auto other = testkit::ChildProcess::spawn({{XCLIP, "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                              file.string()}});
  // The change of owner arrives asynchronously. Items read before the count moves could still be
  // our own three types.
  ASSERT_TRUE(testkit::eventually([&] { return pasteboard->change_count() > cleared; }, 10s));
  const auto snapshot = pasteboard->items();
  ASSERT_EQ(snapshot.size(), 1u);
  // The type keeps its target name, and the comparison is exact: protocol targets such as TARGETS
  // must not turn up as content.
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
  // A connection of its own, so a recorded key has travelled through the X server and not merely
  // through the sender's state.
  Display* d = XOpenDisplay(nullptr);
  Window w = 0;
  // Returns once the window is mapped and its activation was tried. GoogleTest's fatal assertions
  // cannot be used in a constructor, so the outcome is left in `active` for the test to assert.
  explicit FocusedWindow(const char* window_class) {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>(window_class), const_cast<char*>(window_class)};
    XSetClassHint(d, w, &hint);
    // Selected before the window is mapped: otherwise MapNotify could be missed and the loop below
    // would block without end.
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    // The window must be viewable before it is given the focus, as X refuses the focus to an
    // unmapped window with BadMatch.
    do XNextEvent(d, &ev); while (ev.type != MapNotify);
    active = testkit::activate_window(d, w);
  }
  ~FocusedWindow() {
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  bool active = false;
  // The modifier state of the next press of `sym`.
  std::optional<unsigned> next_press(KeySym sym) {
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Index 0 is the key's unshifted symbol, so V pressed under Ctrl+Shift still compares
        // equal to XK_v. The state holds the modifiers as they were just before this press, so
        // they count only if they went down first. Other events, the modifiers' own presses among
        // them, are dropped.
        if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == sym) return ev.xkey.state;
      }
      // Waits in short steps so that the deadline is looked at again; the result is not needed
      // because the loop asks XPending itself.
      testkit::eventually([&] { return XPending(d) > 0; }, 100ms);
    }
    return std::nullopt;
  }
};

// A plain TEST without the fixture: the mapping takes only a key, flags and a class name, so the
// table is checked even where the display tests are skipped.
TEST(X11ChordTest, EachKindOfTargetGetsThePasteAndCopyItBindsByDefault) {
  using platform::x11_chord;
  using platform::X11Chord;
  const auto V = platform::key_code::V, C = platform::key_code::C;
  const auto COMMAND = platform::key_flag::COMMAND;
  struct Case {
    const char* window_class;
    uint16_t key;
    std::optional<X11Chord> chord;
  };
  const X11Chord ctrl_v{XK_v, {XK_Control_L}, "Ctrl+V", false};
  const X11Chord terminal_v{XK_v, {XK_Control_L, XK_Shift_L}, "Ctrl+Shift+V", false};
  const X11Chord terminal_c{XK_c, {XK_Control_L, XK_Shift_L}, "Ctrl+Shift+C", false};
  const X11Chord shift_insert{XK_Insert, {XK_Shift_L}, "Shift+Insert", true};
  // An empty class gets Ctrl+V like an ordinary application, so a window that names no class can
  // still be pasted into.
  for (const Case& c : std::vector<Case>{
           {"Chromium", V, ctrl_v},
           {"Gedit", C, X11Chord{XK_c, {XK_Control_L}, "Ctrl+C", false}},
           {"", V, ctrl_v},
           {"Gnome-terminal", V, terminal_v},  // VTE
           {"Sakura", V, terminal_v},          // VTE
           {"konsole", V, terminal_v},
           {"Alacritty", V, terminal_v},
           {"kitty", C, terminal_c},
           {"XTerm", V, shift_insert},
           {"UXTerm", V, shift_insert},
           {"URxvt", V, shift_insert},
           {"XTerm", C, std::nullopt},  // no copy key: its selection is PRIMARY already
       }) {
    EXPECT_EQ(x11_chord(c.key, COMMAND, c.window_class), c.chord) << c.window_class << " " << c.key;
  }
  EXPECT_EQ(x11_chord(999, COMMAND, "Gedit"), std::nullopt) << "a key the program never types";
  EXPECT_TRUE(platform::is_terminal_class("Gnome-terminal"));
  EXPECT_FALSE(platform::is_terminal_class("firefox"));
}

TEST_F(X11PasteTest, PasteKeysReachTheWindowInFrontAsItsOwnChordAndXtermGetsPrimaryToo) {
  auto connection = platform::x11::Connection::open();
  ASSERT_NE(connection, nullptr);
  // The key sender needs the clipboard as well as the connection, because a paste into xterm also
  // has to offer the clipboard's text as PRIMARY.
  auto keys = platform::x11_key_events(connection, clipboard);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->method(), "XTest");
  pasteboard->clear_contents();
  ASSERT_TRUE(pasteboard->set_string("dictated", type::PLAIN_TEXT));

  struct Case {
    const char* window_class;
    KeySym key;
    unsigned expected_state;
    const char* chord;
  };
  for (const Case c : {Case{"Gedit", XK_v, ControlMask, "Ctrl+V"},
                       Case{"kitty", XK_v, ControlMask | ShiftMask, "Ctrl+Shift+V"},
                       Case{"XTerm", XK_Insert, ShiftMask, "Shift+Insert"}}) {
    // Made anew for each row and destroyed at its end, so each class in turn holds the focus.
    FocusedWindow window(c.window_class);
    ASSERT_TRUE(window.active) << c.window_class;
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, true}));
    // The release is posted too, so no key stays held into the next row.
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, false}));
    const auto state = window.next_press(c.key);
    ASSERT_TRUE(state.has_value()) << c.window_class;
    // Masking leaves out lock modifiers that may be on. For kitty with Num Lock commonly on Mod2,
    // the state 4 + 1 + 16 = 21 is reduced to 5, which is Control and Shift. Mod1 stays in the
    // mask so that a stray Alt fails the test.
    EXPECT_EQ(*state & (ControlMask | ShiftMask | Mod1Mask), c.expected_state) << c.window_class;
    // Asked while the window still has the focus, since the answer depends on the window in front.
    EXPECT_EQ(keys->chord({platform::key_code::V, platform::key_flag::COMMAND, true}), c.chord);
  }
  // The xterm paste reads PRIMARY: it serves the clipboard's text meanwhile.
  EXPECT_EQ(xclip_out("UTF8_STRING", "primary"), "dictated");
  {
    FocusedWindow xterm("XTerm");
    ASSERT_TRUE(xterm.active);
    auto copy = keys->post({platform::key_code::C, platform::key_flag::COMMAND, true});
    ASSERT_FALSE(copy) << "a copy into xterm types nothing (Ctrl+C would interrupt its program)";
    EXPECT_NE(copy.error().message.find("XTerm"), std::string::npos) << copy.error().message;
  }
  EXPECT_FALSE(keys->post({999, 0, true})) << "a key the program never types";
}

// All three rows expect kitty's Ctrl+Shift+V. Choosing by the root's property would give Ctrl+V in
// the row that names the editor.
TEST_F(X11PasteTest, ThePasteChordIsTheFocusedWindowsWhicheverWindowTheRootNamesActive) {
  // The window manager names the active window on the root only once it has
  // heard of a change of focus, and goes on naming one that has closed (whose
  // id a new client may get again): the keys go where the focus is.
  auto connection = platform::x11::Connection::open();
  ASSERT_NE(connection, nullptr);
  auto keys = platform::x11_key_events(connection, clipboard);
  ASSERT_NE(keys, nullptr);
  pasteboard->clear_contents();
  ASSERT_TRUE(pasteboard->set_string("dictated", type::PLAIN_TEXT));

  FocusedWindow terminal("kitty");
  ASSERT_TRUE(terminal.active);
  Display* d = terminal.d;
  const Window root = DefaultRootWindow(d);
  // Never mapped: it only has to exist with a class of its own for the root to name.
  const Window editor = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XClassHint hint{const_cast<char*>("gedit"), const_cast<char*>("Gedit")};
  XSetClassHint(d, editor, &hint);
  // Created and destroyed to get an id that was valid and now names no window.
  const Window gone = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);
  // A toolkit focuses a child of its top-level window (GTK's focus window).
  const Window inner = XCreateSimpleWindow(d, terminal.w, 0, 0, 10, 10, 0, 0, 0);
  // Its keys arrive on the same connection, and next_press does not look at which window got them,
  // so one call serves all rows. No class is set on this child, so the terminal's has to be found
  // from its parent.
  XSelectInput(d, inner, KeyPressMask | KeyReleaseMask);
  XMapWindow(d, inner);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const auto name_active = [&](Window w) {
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so the
    // id is widened first.
    long value = static_cast<long>(w);
    XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  };

  struct Case {
    const char* name;
    Window named_active;
    Window focus;
  };
  for (const Case& c : {Case{"a window that has closed", gone, terminal.w},
                        Case{"another application's window", editor, terminal.w},
                        Case{"the terminal, a child of it focused", terminal.w, inner}}) {
    SCOPED_TRACE(c.name);
    name_active(c.named_active);
    XSetInputFocus(d, c.focus, RevertToParent, CurrentTime);
    // The keys are posted over another connection, and the server keeps order only within one.
    // Without this round trip they could overtake the new focus.
    XSync(d, False);
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, true}));
    ASSERT_TRUE(keys->post({platform::key_code::V, platform::key_flag::COMMAND, false}));
    const auto state = terminal.next_press(XK_v);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state & (ControlMask | ShiftMask | Mod1Mask), ControlMask | ShiftMask);
    EXPECT_EQ(keys->chord({platform::key_code::V, platform::key_flag::COMMAND, true}), "Ctrl+Shift+V");
  }
  name_active(terminal.w);
  // The child needs no such call, as it is destroyed with the terminal window.
  XDestroyWindow(d, editor);
  XSync(d, False);
}

}  // namespace
