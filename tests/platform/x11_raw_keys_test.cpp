// The modifier-key watcher and the key monitors over XInput2 raw events, on
// the private display of the test session, with keys typed through XTest as
// a keyboard would.
#include "platform/linux/x11_key_monitors.h"
#include "platform/linux/x11_modifier_tap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

// Xlib's macros clash with GoogleTest's names: last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace platform;

struct Keyboard {
  Display* d = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  void key(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    ASSERT_NE(code, 0) << "no key for keysym " << sym;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
};

template <typename T>
struct Seen {
  std::mutex m;
  std::vector<T> items;
  void add(T t) {
    std::lock_guard l(m);
    items.push_back(std::move(t));
  }
  std::vector<T> copy() {
    std::lock_guard l(m);
    return items;
  }
  size_t size() {
    std::lock_guard l(m);
    return items.size();
  }
  // What was seen but the marker's events.
  template <typename Marker>
  std::vector<T> without(Marker is_marker) {
    std::vector<T> out;
    for (auto& t : copy()) {
      if (!is_marker(t)) out.push_back(t);
    }
    return out;
  }
};

using Event = std::pair<uint16_t, uint64_t>;

class X11RawKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no private X display (run inside scripts/session-services.sh)";
    }
    ASSERT_NE(keyboard.d, nullptr);
  }
  Keyboard keyboard;
};

// A running watcher. Until its watch is up it misses keys: the test types a
// marker key (Control_R) until the watcher reports it, and leaves the
// marker's events out of what it compares.
bool is_marker(const Event& e) { return e.first == KEY_RIGHT_CONTROL; }

struct RunningTap {
  Seen<Event> seen;
  std::shared_ptr<ModifierTapSession> session;
  std::thread thread;
  explicit RunningTap(ModifierTap& taps) {
    auto created = taps.create([this](uint16_t code, uint64_t flags) { seen.add({code, flags}); });
    EXPECT_TRUE(created);
    if (!created) return;
    session = *created;
    thread = std::thread([s = session] { s->run(); });
  }
  ~RunningTap() {
    if (session) session->stop();
    if (thread.joinable()) thread.join();
  }
};

TEST_F(X11RawKeysTest, ARightOptionPressAndReleaseReachTheWatcherWithItsSideAndFlags) {
  auto taps = x11_modifier_tap();
  ASSERT_NE(taps, nullptr);
  RunningTap tap(*taps);
  ASSERT_NE(tap.session, nullptr);
  // The watch is up once a key is seen: keep typing the marker until then.
  ASSERT_TRUE(testkit::eventually([&] {
    keyboard.tap(XK_Control_R);
    return tap.seen.size() >= 2;
  }, 5s));

  keyboard.key(XK_Alt_R, true);
  keyboard.key(XK_Alt_R, true);  // auto-repeat: no change
  keyboard.key(XK_Alt_R, false);
  ASSERT_TRUE(testkit::eventually([&] { return tap.seen.without(is_marker).size() >= 2; }, 5s));
  EXPECT_EQ(tap.seen.without(is_marker), (std::vector<Event>{{KEY_RIGHT_OPTION, FLAG_OPTION}, {KEY_RIGHT_OPTION, 0}}));
}

TEST_F(X11RawKeysTest, EachModifierKeyKeepsItsSideAndHeldKeysAddUpTheirFlags) {
  auto taps = x11_modifier_tap();
  ASSERT_NE(taps, nullptr);
  RunningTap tap(*taps);
  ASSERT_NE(tap.session, nullptr);
  ASSERT_TRUE(testkit::eventually([&] {
    keyboard.tap(XK_Control_R);
    return tap.seen.size() >= 2;
  }, 5s));

  // Down in this order, then up in reverse: after each change the flags of
  // what is still held. A letter in between is no modifier and no event.
  const std::vector<std::pair<KeySym, Event>> keys = {
      {XK_Super_L, {KEY_LEFT_COMMAND, FLAG_COMMAND}},
      {XK_Super_R, {KEY_RIGHT_COMMAND, FLAG_COMMAND}},
      {XK_Shift_L, {KEY_LEFT_SHIFT, FLAG_COMMAND | FLAG_SHIFT}},
      {XK_Shift_R, {KEY_RIGHT_SHIFT, FLAG_COMMAND | FLAG_SHIFT}},
      {XK_Alt_L, {KEY_LEFT_OPTION, FLAG_COMMAND | FLAG_SHIFT | FLAG_OPTION}},
      {XK_Control_L, {KEY_LEFT_CONTROL, FLAG_COMMAND | FLAG_SHIFT | FLAG_OPTION | FLAG_CONTROL}},
  };
  std::vector<Event> expected;
  for (const auto& [sym, event] : keys) {
    keyboard.key(sym, true);
    keyboard.tap(XK_k);
    expected.push_back(event);
  }
  const std::vector<uint64_t> after_release = {FLAG_COMMAND | FLAG_SHIFT | FLAG_OPTION,
                                               FLAG_COMMAND | FLAG_SHIFT,
                                               FLAG_COMMAND | FLAG_SHIFT,
                                               FLAG_COMMAND,
                                               FLAG_COMMAND,
                                               0};
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& [sym, event] = keys[keys.size() - 1 - i];
    keyboard.key(sym, false);
    expected.push_back({event.first, after_release[i]});
  }
  // Caps Lock: on with one press (its release is no change), off with the next.
  keyboard.tap(XK_Caps_Lock);
  keyboard.key(XK_Shift_R, true);
  keyboard.key(XK_Shift_R, false);
  keyboard.tap(XK_Caps_Lock);
  expected.push_back({KEY_CAPS_LOCK, FLAG_CAPS_LOCK});
  expected.push_back({KEY_RIGHT_SHIFT, FLAG_CAPS_LOCK | FLAG_SHIFT});
  expected.push_back({KEY_RIGHT_SHIFT, FLAG_CAPS_LOCK});
  expected.push_back({KEY_CAPS_LOCK, 0});

  ASSERT_TRUE(testkit::eventually([&] { return tap.seen.without(is_marker).size() >= expected.size(); }, 5s));
  EXPECT_EQ(tap.seen.without(is_marker), expected);
}

TEST_F(X11RawKeysTest, AWatcherStoppedBeforeItRunsReturnsAtOnce) {
  auto taps = x11_modifier_tap();
  ASSERT_NE(taps, nullptr);
  auto created = taps->create([](uint16_t, uint64_t) {});
  ASSERT_TRUE(created);
  (*created)->stop();
  (*created)->run();  // returns
  (*created)->stop();
}

TEST_F(X11RawKeysTest, GlobalMonitorsHearEscapeAndOtherKeysByTheirCodesUntilRemoved) {
  auto monitors = x11_key_monitors();
  ASSERT_NE(monitors, nullptr);
  Seen<uint16_t> global;
  Seen<uint16_t> local;
  auto g = monitors->add_global_key_down([&](uint16_t code) { global.add(code); });
  auto l = monitors->add_local_key_down([&](uint16_t code) {
    local.add(code);
    return true;
  });
  ASSERT_TRUE(g);
  ASSERT_TRUE(l);
  constexpr uint16_t TAB = 48;  // the marker
  auto is_tab = [&](uint16_t code) { return code == TAB; };
  ASSERT_TRUE(testkit::eventually([&] {
    keyboard.tap(XK_Tab);
    return global.size() >= 1;
  }, 5s));

  keyboard.key(XK_Escape, true);
  keyboard.key(XK_Escape, true);  // auto-repeat: not a new press
  keyboard.key(XK_Escape, false);
  keyboard.tap(XK_Shift_L);  // no code: not reported
  keyboard.tap(XK_x);
  keyboard.tap(XK_Return);
  ASSERT_TRUE(testkit::eventually([&] { return global.without(is_tab).size() >= 3; }, 5s));
  EXPECT_EQ(global.without(is_tab), (std::vector<uint16_t>{KEY_ESCAPE, 7, 36}));
  EXPECT_EQ(local.size(), 0u);

  // Removed: the watch ends; a second monitor starts it again.
  monitors->remove(*g);
  monitors->remove(*l);
  monitors->remove(12345);  // unknown: ignored
  Seen<uint16_t> again;
  auto g2 = monitors->add_global_key_down([&](uint16_t code) { again.add(code); });
  ASSERT_TRUE(g2);
  ASSERT_TRUE(testkit::eventually([&] {
    keyboard.tap(XK_Escape);
    return again.size() >= 1;
  }, 5s));
  EXPECT_EQ(again.copy().front(), KEY_ESCAPE);
  EXPECT_EQ(global.without(is_tab).size(), 3u);
  monitors->remove(*g2);
}

}  // namespace
