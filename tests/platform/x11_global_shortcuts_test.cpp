// Global shortcuts through key grabs on the private display of the test
// session, with keys typed through XTest as a keyboard would.
#include "platform/linux/x11_global_shortcuts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "dictation/hotkey_conflicts.h"
#include "platform/linux/desktop_shortcuts.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::Shortcut;
using platform::ShortcutState;

// A keyboard of our own on the display.
struct Keyboard {
  Display* d = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    XSync(d, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // Types `sym` with these modifier keys held.
  void chord(std::initializer_list<KeySym> mods, KeySym sym) {
    for (KeySym m : mods) key(m, true);
    tap(sym);
    for (KeySym m : mods) key(m, false);
  }
};

struct Recorder {
  std::mutex m;
  std::vector<std::pair<std::string, ShortcutState>> seen;
  platform::ShortcutHandler handler() {
    return [this](const Shortcut& s, ShortcutState st) {
      std::lock_guard l(m);
      seen.emplace_back(s.text(), st);
    };
  }
  size_t size() {
    std::lock_guard l(m);
    return seen.size();
  }
  std::vector<std::pair<std::string, ShortcutState>> copy() {
    std::lock_guard l(m);
    return seen;
  }
};

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    gs = platform::x11_global_shortcuts();
    ASSERT_NE(gs, nullptr);
    ASSERT_NE(keyboard.d, nullptr);
  }
  std::shared_ptr<platform::GlobalShortcuts> gs;
  Keyboard keyboard;
};

TEST_F(X11GlobalShortcutsTest, AGrabbedChordIsOnePressAndOneReleaseWhateverTheLocksAndRepeats) {
  auto shortcut = gs->parse("Option+Shift+K");
  ASSERT_TRUE(shortcut);
  Recorder rec;
  ASSERT_TRUE(gs->register_shortcut(*shortcut, rec.handler()));
  EXPECT_TRUE(gs->is_registered(*shortcut));

  keyboard.chord({XK_Alt_L, XK_Shift_L}, XK_k);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() == 2; }, 5s));
  EXPECT_EQ(rec.copy()[0], (std::pair<std::string, ShortcutState>{"Option+Shift+K", ShortcutState::Pressed}));
  EXPECT_EQ(rec.copy()[1].second, ShortcutState::Released);

  // Held: the key repeats; still one press and one release.
  keyboard.key(XK_Alt_L, true);
  keyboard.key(XK_Shift_L, true);
  keyboard.key(XK_k, true);
  keyboard.key(XK_k, true);
  keyboard.key(XK_k, true);
  keyboard.key(XK_k, false);
  keyboard.key(XK_Shift_L, false);
  keyboard.key(XK_Alt_L, false);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() == 4; }, 5s));

  // Num Lock on: the chord still works.
  keyboard.tap(XK_Num_Lock);
  keyboard.chord({XK_Alt_L, XK_Shift_L}, XK_k);
  keyboard.tap(XK_Num_Lock);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() == 6; }, 5s));

  // Other modifiers are another combination. The right-hand Option works too
  // (at this level sides are not told apart). Then the chord once more, as a
  // marker: nothing else arrived before it.
  keyboard.chord({XK_Alt_L}, XK_k);
  keyboard.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_k);
  keyboard.chord({XK_Alt_L, XK_Shift_L}, XK_k);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() >= 8; }, 5s));
  EXPECT_EQ(rec.size(), 8u);

  ASSERT_TRUE(gs->unregister_shortcut(*shortcut));
  EXPECT_FALSE(gs->is_registered(*shortcut));
  EXPECT_EQ(gs->unregister_shortcut(*shortcut).error().code, "not_registered");
}

TEST_F(X11GlobalShortcutsTest, AChordHeldWhileTheDisplayRepeatsItsKeyIsStillOnePressUntilLetGo) {
  // Control+Option+Space: a space chord the window manager leaves free.
  auto shortcut = gs->parse("Control+Option+Space");
  ASSERT_TRUE(shortcut);
  Recorder rec;
  ASSERT_TRUE(gs->register_shortcut(*shortcut, rec.handler()));
  // The display's own auto-repeat, made fast: a repeat every 2 ms after 10 ms.
  unsigned delay = 0, interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(keyboard.d, XkbUseCoreKbd, &delay, &interval));
  ASSERT_TRUE(XkbSetAutoRepeatRate(keyboard.d, XkbUseCoreKbd, 10, 2));
  XSync(keyboard.d, False);

  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_Alt_L, true);
  keyboard.key(XK_space, true);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() == 1; }, 5s));
  // Held for about a hundred repeats: nothing may look like a release.
  EXPECT_FALSE(testkit::eventually([&] { return rec.size() > 1; }, 300ms)) << "a repeat was taken for a release";
  keyboard.key(XK_space, false);
  keyboard.key(XK_Alt_L, false);
  keyboard.key(XK_Control_L, false);
  XkbSetAutoRepeatRate(keyboard.d, XkbUseCoreKbd, delay, interval);
  XSync(keyboard.d, False);
  ASSERT_TRUE(testkit::eventually([&] { return rec.size() >= 2; }, 5s));
  EXPECT_EQ(rec.copy(), (std::vector<std::pair<std::string, ShortcutState>>{
                            {"Option+Control+Space", ShortcutState::Pressed},
                            {"Option+Control+Space", ShortcutState::Released}}));
}

TEST_F(X11GlobalShortcutsTest, ChordsOfOneKeyGoEachToTheirOwnHandlerWhateverTheOrderOfRegistration) {
  // The Assistant's and the translation's Space chords first, dictation's after them.
  Recorder first, second, last;
  ASSERT_TRUE(gs->register_shortcut(*gs->parse("Option+Shift+Space"), first.handler()));
  ASSERT_TRUE(gs->register_shortcut(*gs->parse("Control+Shift+Space"), second.handler()));
  ASSERT_TRUE(gs->register_shortcut(*gs->parse("Control+Option+Space"), last.handler()));

  keyboard.chord({XK_Control_L, XK_Alt_L}, XK_space);
  ASSERT_TRUE(testkit::eventually([&] { return last.size() == 2; }, 5s)) << "the last chord of the key never arrived";
  keyboard.chord({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(testkit::eventually([&] { return second.size() == 2; }, 5s));
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(last.size(), 2u);
}

TEST_F(X11GlobalShortcutsTest, ACombinationAnotherClientHoldsIsTakenUntilItLetsGo) {
  auto other = platform::x11_global_shortcuts();
  ASSERT_NE(other, nullptr);
  auto shortcut = gs->parse("Control+Shift+Space");
  ASSERT_TRUE(shortcut);
  Recorder theirs, ours;
  // The display drops an exited client's grabs when it has seen the client go: a test run just
  // before, in a process of its own, may still hold the combination for a moment.
  ASSERT_TRUE(testkit::eventually([&] { return other->register_shortcut(*shortcut, theirs.handler()).ok(); }, 5s));

  auto refused = gs->register_shortcut(*shortcut, ours.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "shortcut_taken");
  EXPECT_TRUE(gs->registered().empty()) << "a refused registration leaves nothing behind";
  EXPECT_EQ(gs->register_shortcut(*gs->parse("F12"), ours.handler()).ok(), true);
  EXPECT_EQ(gs->register_shortcut(*gs->parse("F12"), ours.handler()).error().code, "already_registered");

  ASSERT_TRUE(other->unregister_shortcut(*shortcut));
  ASSERT_TRUE(gs->register_shortcut(*shortcut, ours.handler()));
  keyboard.chord({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(testkit::eventually([&] { return ours.size() == 2; }, 5s));
  EXPECT_EQ(theirs.size(), 0u);
}

TEST_F(X11GlobalShortcutsTest, TheWindowManagersOwnChordIsRefusedAsTaken) {
  // Openbox's stock configuration grabs Alt+Space for its window menu, as the
  // common desktops do.
  if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "no window manager on the display";
  auto shortcut = gs->parse("Option+Space");
  ASSERT_TRUE(shortcut);
  Recorder rec;
  auto refused = gs->register_shortcut(*shortcut, rec.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "shortcut_taken");
  EXPECT_FALSE(gs->is_registered(*shortcut));
  EXPECT_TRUE(gs->registered().empty());
}

TEST_F(X11GlobalShortcutsTest, TheWindowManagersKeysAreNamedFromItsConfigurationOrFromTheRefusedGrab) {
  if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "no window manager on the display";
  testkit::TempDir empty;
  // Openbox's stock rc.xml, where the session's openbox reads it.
  platform::DesktopShortcutPlaces stock{{}, "Openbox", empty.path(), {"/etc/xdg"}, std::nullopt};
  // No configuration to read: only the display tells.
  platform::DesktopShortcutPlaces unread{{}, "Openbox", empty.path(), {empty.path()}, std::nullopt};
  const auto ours = gs->parse("Control+Option+Space");
  ASSERT_TRUE(gs->register_shortcut(*ours, {}));
  struct Case {
    const platform::DesktopShortcutPlaces* places;
    std::string hotkey;
    std::string owner;
  };
  for (const Case& c : std::vector<Case>{{&stock, "Option+Space", "Openbox (ShowMenu)"},
                                         {&stock, "Option+Tab", "Openbox (NextWindow)"},
                                         {&unread, "Option+Space", "the window manager"},
                                         {&unread, "Option+F4", "the window manager"},
                                         {&unread, "Control+Option+Space", ""},  // our own grab
                                         {&unread, "Control+Option+Shift+Space", ""}}) {
    auto sources = platform::linux_system_shortcuts(*c.places, gs);
    const auto answer = dictation::hotkey_conflicts::detect(*sources, {c.hotkey});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0] ? answer[0]->owner : "", c.owner) << c.hotkey;
  }
  EXPECT_TRUE(gs->is_registered(*ours)) << "asking who holds keys leaves our own grabs alone";
  EXPECT_FALSE(gs->held_elsewhere(*gs->parse("Control+Option+Shift+Space")));
  EXPECT_TRUE(gs->register_shortcut(*gs->parse("Control+Option+Shift+Space"), {})) << "a probe leaves no grab behind";
}

TEST(KeysymForKeyTest, EveryCanonicalKeyHasAKeysym) {
  for (const char* key : {"A", "Z", "0", "9", "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "ArrowUp",
                          "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Comma",
                          "Period", "Slash", "Semicolon", "Quote", "BracketLeft", "BracketRight", "Backslash",
                          "Minus", "Equal", "Backquote", "F1", "F24"}) {
    EXPECT_NE(platform::keysym_for_key(key), 0u) << key;
  }
  EXPECT_EQ(platform::keysym_for_key("K"), static_cast<uint32_t>(XK_k));
  EXPECT_EQ(platform::keysym_for_key("F13"), static_cast<uint32_t>(XK_F13));
  EXPECT_EQ(platform::keysym_for_key("Fn"), 0u);
}

}  // namespace
