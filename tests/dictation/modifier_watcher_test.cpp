// The modifier-only watcher: held keys from the tap's events, the pressed and
// released events of each role, and the tap's lifecycle (start with the first
// binding, stop with the last, refusal, health check, hand-over).
#include "dictation/modifier_watcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "host/app.h"
#include "host/extensions.h"
#include "platform/modifier_tap.h"
#include "platform/sim/desktop_sim.h"
#include "shell/captured_stdout.h"
#include "support/asset_table.h"
#include "support/captured_stderr.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using dictation::hotkey::parse_hotkey;
using testkit::eventually;

// One bit stands for both Option keys and stays set until the second one is up. The flags alone
// therefore cannot tell the sides apart; the key code of the event has to.
constexpr uint64_t OPT = platform::FLAG_OPTION;
constexpr uint64_t SHIFT = platform::FLAG_SHIFT;
constexpr uint64_t CMD = platform::FLAG_COMMAND;
constexpr uint64_t CAPS = platform::FLAG_CAPS_LOCK;
constexpr uint64_t FN = platform::FLAG_FN;

// An application with the dictation state over a simulated desktop whose
// clock the test moves; every pressed/released event is recorded.
class WatcherTest : public ::testing::Test {
 protected:
  // The desktop and the dictation state share one manual clock, so moving it moves time for both,
  // and time-dependent behaviour waits for clock_->advance.
  void SetUp() override {
    clock_ = std::make_shared<testkit::ManualClock>();
    desktop_ = platform::sim::make_desktop(clock_);
    host::Builder builder;
    builder.manage(std::make_shared<dictation::DictationState>(clock_));
    builder.desktop(desktop_);
    builder.plugin(host::global_shortcut_extension(nullptr));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    for (HotkeyKind role : {HotkeyKind::Dictation, HotkeyKind::Command, HotkeyKind::Translate}) {
      for (const std::string& name : {dictation::hotkey::pressed_event(role), dictation::hotkey::released_event(role)}) {
        // The name is captured by value because the loop variable ends with each pass, while the
        // listener lives on in the application.
        app_->listen(name, [this, name](const nlohmann::json&) {
          std::lock_guard<std::mutex> lock(mu_);
          events_.push_back(name);
        });
      }
    }
  }
  // The listeners use mu_ and events_, which are declared after app_ and would be destroyed before
  // it. Ending the application here, while the fixture is still whole, keeps a late event from
  // touching members that are gone.
  void TearDown() override { app_.reset(); }

  dictation::hotkey::ModifierWatcher& watcher() { return dictation::state(*app_).hotkeys.watcher; }
  platform::sim::SimModifierTap& tap() { return desktop_->sim()->modifier_tap(); }

  // The parse result is dereferenced unchecked, so the text must be a valid hotkey.
  void bind(HotkeyKind role, const char* text) { watcher().set_role_hotkey(*app_, role, *parse_hotkey(text)); }
  // Binding returns before the tap's thread is necessarily up, so tests wait here before
  // injecting. The count must be exactly one: an old tap that is still ending beside a new one
  // does not pass.
  bool tap_up() {
    return eventually([&] { return tap().running() == 1; }, 3s);
  }
  // Returns the recorded events and empties the list under one lock, so each call sees only what
  // was emitted since the previous one.
  std::vector<std::string> take_events() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(events_, {});
  }

  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::shared_ptr<testkit::ManualClock> clock_;
  std::shared_ptr<platform::Desktop> desktop_;
  std::unique_ptr<host::App> app_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Each row binds roles, then injects events one by one; after each event the
// events emitted for it are compared.
TEST_F(WatcherTest, HeldKeySequencesGiveOnePressAndOneReleasePerCombination) {
  // One event from the tap: the key that changed and the modifier flags in force after the change.
  // It does not say whether the key went down or up; the watcher has to work that out.
  struct Step {
    uint16_t code;
    uint64_t flags;
    std::vector<std::string> events;
  };
  struct Row {
    const char* name;
    std::vector<std::pair<HotkeyKind, const char*>> bindings;
    std::vector<Step> steps;
  };
  const std::string P = "modifier-hotkey-pressed", R = "modifier-hotkey-released";
  const std::string CP = "command-modifier-hotkey-pressed", CR = "command-modifier-hotkey-released";
  const std::string TP = "translate-modifier-hotkey-pressed", TR = "translate-modifier-hotkey-released";
  // In the first row {61, OPT} appears twice with opposite meanings. The first time, right Option
  // was up, so it goes down and the press is emitted. The second time it counts as held, and the
  // flag is still set only because left Option (58) is down, so it goes up and the release is
  // emitted. When the flag is clear, as in {56, SHIFT}, neither Option key can be down, which is
  // how a missed release is noticed.
  const std::vector<Row> rows = {
      {"a side counts only for its own key",
       {{HotkeyKind::Dictation, "OptionRight"}},
       {{61, OPT, {P}}, {58, OPT, {}}, {61, OPT, {R}}, {58, 0, {}}}},
      {"a side-free modifier is held while either key is",
       {{HotkeyKind::Dictation, "Option"}},
       {{58, OPT, {P}}, {61, OPT, {}}, {58, OPT, {}}, {61, 0, {R}}}},
      {"caps lock: one press starts, the next ends",
       {{HotkeyKind::Translate, "CapsLock"}},
       {{57, CAPS, {TP}}, {57, 0, {TR}}}},
      {"Fn alone", {{HotkeyKind::Command, "Fn"}}, {{63, FN, {CP}}, {63, 0, {CR}}}},
      {"two roles on overlapping keys are both pressed",
       {{HotkeyKind::Dictation, "OptionLeft"}, {HotkeyKind::Command, "OptionLeft+ShiftLeft"}},
       {{58, OPT, {P}}, {56, OPT | SHIFT, {CP}}, {56, OPT, {CR}}, {58, 0, {R}}}},
      {"held extras do not prevent a match",
       {{HotkeyKind::Dictation, "Option"}},
       {{56, SHIFT, {}}, {58, SHIFT | OPT, {P}}, {56, OPT, {}}, {58, 0, {R}}}},
      {"a hybrid binding emits nothing",
       {{HotkeyKind::Dictation, "OptionLeft+Space"}},
       {{58, OPT, {}}, {58, 0, {}}}},
      {"other key codes are ignored", {{HotkeyKind::Dictation, "CommandRight"}}, {{49, CMD, {}}, {54, CMD, {P}}}},
      {"a missed release is made up by the next event's flags",
       {{HotkeyKind::Dictation, "OptionRight"}},
       {{61, OPT, {P}}, {56, SHIFT, {R}}, {56, 0, {}}, {61, OPT, {P}}, {61, 0, {R}}}},
      {"a key held before the watcher started is found when its partner goes up",
       {{HotkeyKind::Dictation, "OptionRight"}},
       // right Option was down already; left goes down and up again
       {{58, OPT, {}}, {58, OPT, {P}}, {61, 0, {R}}}},
      {"a key held before the watcher started never sticks",
       {{HotkeyKind::Dictation, "CommandLeft"}},
       // left Command was down already and goes up; then a real press
       {{55, 0, {}}, {55, CMD, {P}}, {55, 0, {R}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [role, text] : row.bindings) bind(role, text);
    ASSERT_TRUE(tap_up());
    // Drops anything recorded while the tap was starting, so that the first step is compared with
    // its own events.
    take_events();
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = row.steps[i];
      // One running tap is expected to take the event. The emitted events are read straight
      // afterwards without waiting, so they must have gone out by the time inject returns.
      EXPECT_EQ(tap().inject(step.code, step.flags), 1u);
      EXPECT_EQ(take_events(), step.events);
    }
    // Clearing the last binding ends the tap. Waiting for that gives the next row a new tap with
    // no keys held; otherwise tap_up could be satisfied by the old one.
    for (const auto& [role, text] : row.bindings) watcher().set_role_hotkey(*app_, role, std::nullopt);
    ASSERT_TRUE(eventually([&] { return tap().running() == 0; }, 3s));
    EXPECT_TRUE(watcher().held().empty());
  }
}

TEST_F(WatcherTest, TheTapRunsExactlyWhileBindingsExistAndLogsItsCourse) {
  testkit::ScopedEnv level("SORVANE_LOG_LEVEL", "debug");  // its course is routine: debug lines
  // The capture has to begin before the first binding, or its opening lines would be missing from
  // the full list compared at the end.
  shelltest::CapturedStdout out;
  bind(HotkeyKind::Dictation, "OptionRight");
  ASSERT_TRUE(tap_up());
  // This line comes from the tap's start, so waiting for it before the next binding also settles
  // its place in the expected order.
  EXPECT_TRUE(out.wait_for_line("[Hotkey] The modifier-key watcher runs on a thread of its own."));
  bind(HotkeyKind::Command, "Fn");
  // This gives up the dictation binding only, which is why clearing the command role afterwards is
  // enough to end the tap. It adds no line to the log.
  watcher().stop_hotkey_tap();  // the Command binding keeps it
  EXPECT_TRUE(watcher().tap_running());
  // The second binding joined the running tap instead of creating another.
  EXPECT_EQ(tap().created(), 1u);
  watcher().set_role_hotkey(*app_, HotkeyKind::Command, std::nullopt);
  EXPECT_FALSE(watcher().tap_running());
  EXPECT_TRUE(out.wait_for_line("[Hotkey] The modifier-key watcher stopped."));
  EXPECT_EQ(out.lines_starting("[Hotkey] "),
            (std::vector<std::string>{
                "[Hotkey] Binding Dictation role to ParsedHotkey { modifiers: [ModifierRequirement { kind: Option, "
                "side: Some(Right) }], key: None }",
                "[Hotkey] Starting the modifier-key watcher",
                "[Hotkey] The modifier-key watcher runs on a thread of its own.",
                "[Hotkey] Binding Command role to ParsedHotkey { modifiers: [ModifierRequirement { kind: Fn, side: "
                "None }], key: None }",
                "[Hotkey] Cleared Command role binding",
                "[Hotkey] Stopping the modifier-key watcher...",
                "[Hotkey] The modifier-key watcher stopped."}));
}

// Unbinding and rebinding at once (a settings change) meets a tap thread that
// is still ending; the new binding still gets a running tap, many times over.
TEST_F(WatcherTest, ARebindWhileTheOldTapEndsAlwaysLeavesATapRunning) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // Even rounds begin with Fn and odd ones with OptionRight, so the rebind meets both a
    // different and an identical earlier binding.
    bind(HotkeyKind::Dictation, round % 2 ? "OptionRight" : "Fn");
    // There is deliberately no wait between stopping and binding: the overlap with the ending
    // thread is what the test needs.
    watcher().stop_hotkey_tap();
    bind(HotkeyKind::Dictation, "OptionRight");
    ASSERT_TRUE(tap_up());
    take_events();
    // Right Option goes down and up again. A second tap left over from the rebind would show as a
    // count above one or as repeated events.
    EXPECT_EQ(tap().inject(61, OPT), 1u);
    EXPECT_EQ(tap().inject(61, 0), 1u);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"modifier-hotkey-pressed", "modifier-hotkey-released"}));
  }
}

TEST_F(WatcherTest, ARefusedTapIsReportedAndRetriedAtMostOncePerFiveSeconds) {
  testkit::CapturedStderr err;
  // Clearing a role that has no binding must not start a tap.
  watcher().set_role_hotkey(*app_, HotkeyKind::Dictation, std::nullopt);
  EXPECT_TRUE(watcher().modifier_tap_healthy(*app_));  // nothing needs a tap
  EXPECT_EQ(tap().created(), 0u);

  tap().refuse(true);
  bind(HotkeyKind::Dictation, "OptionRight");
  // The refusal becomes known after bind has returned, so it is awaited before attempts are
  // counted.
  ASSERT_TRUE(eventually([&] { return !watcher().tap_running(); }, 3s));
  EXPECT_TRUE(eventually(
      [&] { return err.text().find("[Hotkey] Could not watch the modifier keys (") != std::string::npos; },
      3s));
  // Counts the desktop's recorded tap requests, refused ones included, whereas created() above is
  // read before any attempt.
  const auto creates = [&] { return desktop_->sim()->calls("modifier_tap").size(); };
  const size_t before = creates();

  struct Step {
    std::chrono::milliseconds advance;
    bool refused;
    bool healthy;
    size_t new_attempts;
  };
  // The limit runs from the last retry, not from the failed start, so the first check retries with
  // the clock unmoved. After that, 2000 ms and 2000 + 2999 = 4999 ms are too early, and one more
  // millisecond reaches 5000 and allows the next attempt.
  const Step steps[] = {
      {0ms, true, false, 1},     // first retry: refused again
      {2000ms, true, false, 0},  // within 5 s: no retry
      {2999ms, true, false, 0},
      {1ms, false, true, 1},     // 5 s after the last retry: retried, and it works
      {0ms, false, true, 0},     // running: nothing to do
  };
  size_t attempts = before;
  for (const auto& step : steps) {
    clock_->advance(step.advance);
    tap().refuse(step.refused);
    // The health check itself makes the retry, so the refusal must be set before it, and its
    // answer already reflects the new attempt.
    EXPECT_EQ(watcher().modifier_tap_healthy(*app_), step.healthy);
    attempts += step.new_attempts;
    EXPECT_EQ(creates(), attempts);
  }
  ASSERT_TRUE(tap_up());
  EXPECT_EQ(tap().inject(61, OPT), 1u);
  EXPECT_EQ(take_events(), std::vector<std::string>{"modifier-hotkey-pressed"});
}

TEST_F(WatcherTest, AfterWakeHeldKeysCountAsUpWithoutReleasedEvents) {
  bind(HotkeyKind::Dictation, "OptionRight");
  ASSERT_TRUE(tap_up());
  tap().inject(61, OPT);
  EXPECT_EQ(take_events(), std::vector<std::string>{"modifier-hotkey-pressed"});
  // The held keys are forgotten silently, since their releases may have been missed during sleep.
  // No released event is emitted for a press already reported.
  watcher().reset_transient_state_after_wake();
  EXPECT_TRUE(watcher().held().empty());
  EXPECT_TRUE(take_events().empty());
  // Without the reset this same event would be read as the key going up, because right Option
  // would still count as held.
  tap().inject(61, OPT);  // its next event: down again
  EXPECT_EQ(take_events(), std::vector<std::string>{"modifier-hotkey-pressed"});
  EXPECT_TRUE(watcher().tap_running());
}

// A listener of the pressed event may use the watcher: events go out after
// its locks are released.
TEST_F(WatcherTest, ListenersMayReenterTheWatcher) {
  bind(HotkeyKind::Dictation, "Fn");
  ASSERT_TRUE(tap_up());
  std::atomic<bool> saw{false};
  app_->listen("modifier-hotkey-pressed", [&](const nlohmann::json&) {
    // This call changes the bindings from inside an event. If the watcher emitted while holding
    // its lock, the listener would wait on the very thread that is calling it.
    watcher().set_role_hotkey(*app_, HotkeyKind::Command, *parse_hotkey("ShiftLeft"));
    // The key already counts as held when its pressed event is delivered, so a listener sees a
    // state that agrees with the event.
    saw = watcher().current_modifiers_match(*parse_hotkey("Fn"));
  });
  EXPECT_EQ(tap().inject(63, FN), 1u);
  EXPECT_TRUE(saw.load());
  EXPECT_EQ(watcher().bindings().size(), 2u);
}

}  // namespace
