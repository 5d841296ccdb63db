// The hotkeys as the running application puts them into effect: start-up and
// its fallback, modifier-only presses through the simulated modifier tap,
// hybrid side checks, collisions between the three roles, and a wake during a
// session (abandoned, panic reset, "system-did-wake" last).
#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "host/window.h"
#include "overlay/panic_reset.h"
#include "platform/modifier_tap.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using nlohmann::json;
using shelltest::CapturedStdout;
using shelltest::ShellHarness;
using testkit::eventually;

// Runs the application in a ShellHarness, feeds keys, setting changes and wakes into its simulated
// platform, and checks what comes out in captured log lines, emitted events and the session's own
// counters. Tests that compare start-up lines declare the log level and the capture before the
// shell, since those lines are written while it is being built. An EventRecorder needs the running
// app and so comes after it. Work that crosses threads is waited for with eventually,
// wait_for_line or settle before anything is compared.
constexpr uint64_t OPT = platform::FLAG_OPTION;

// The start-up lines about hotkeys and the tap's start, in order.
std::vector<std::string> hotkey_lines(const CapturedStdout& out) {
  std::vector<std::string> all;
  for (const auto& l : out.lines()) {
    // The prefix has no closing bracket so that "[StartupFallback]" lines pass too. The .env.local
    // line is left out because it speaks of a file, not of hotkeys.
    const bool startup = l.rfind("[Startup", 0) == 0 && l.find(".env.local") == std::string::npos;
    // Matches the tap's start but not "[Hotkey] The modifier-key watcher runs on a thread of its
    // own.", which the comparisons therefore leave out.
    if (startup || l.rfind("[Hotkey] Starting", 0) == 0) all.push_back(l);
  }
  return all;
}

using Events = std::vector<std::pair<std::string, json>>;

// The routine lines too (hotkeys put into effect), on standard output.
struct DebugLines {
  // Must be declared before the ShellHarness, so that the level is already in the environment when
  // the application starts logging.
  testkit::ScopedEnv level{"SORVANE_LOG_LEVEL", "debug"};
};

// What the core emits of the named events, in order (its listeners run on
// the emitting thread, so nothing is waited for).
class EventRecorder {
 public:
  // Registers one listener per name, each with its own copy of the name, so that events of
  // different names end up in a single list in the order they were emitted.
  EventRecorder(host::App& app, std::vector<std::string> names) {
    for (const auto& name : names) {
      app.listen(name, [this, name](const json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.emplace_back(name, payload);
      });
    }
  }
  // Hands over the list and leaves it empty, so each call returns just what was emitted since the
  // one before.
  Events take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  // Guards seen_, because a listener runs on whichever thread emits while the test thread calls
  // take.
  std::mutex mu_;
  Events seen_;
};

TEST(HotkeyRolesTest, AModifierOnlyHotkeyStartsAndEndsASessionThroughTheTap) {
  DebugLines debug;
  CapturedStdout out;
  ShellHarness shell({.settings = {{"hotkey", "OptionRight"}}});
  ASSERT_TRUE(out.wait_for_line("[Hotkey] The modifier-key watcher runs on a thread of its own."));
  // The tap starts on another thread; a key injected before it runs could go unnoticed.
  ASSERT_TRUE(eventually([&] { return shell.sim().modifier_tap().running() == 1; }, 3s));
  EXPECT_EQ(hotkey_lines(out),
            (std::vector<std::string>{"[Hotkey] Starting the modifier-key watcher",
                                      "[Startup] Using modifier-only mode for: Right Alt",
                                      "[Startup] Registered commandHotkey: Alt+Shift+Space",
                                      "[Startup] Registered translateHotkey: Ctrl+Shift+Space"}));
  EventRecorder events(shell.app(),
                       {"modifier-hotkey-pressed", "modifier-hotkey-released", "stop-and-process", "stream-reset"});
  auto& cells = dictation::state(shell.app()).session;

  // Press and release use the same key code. The flags tell them apart: OPT while the key is down,
  // 0 once it is up.
  EXPECT_EQ(shell.sim().modifier_tap().inject(platform::KEY_RIGHT_OPTION, OPT), 1u);
  EXPECT_TRUE(cells.is_recording_active());
  EXPECT_EQ(cells.current_session(), 1u);
  // The press announces the session ("stream-reset"); the capture thread then
  // gives up on its own time (no speech service here), which the windows hear
  // as a second "stream-reset".
  Events pressed;
  ASSERT_TRUE(eventually(
      [&] {
        // take empties the recorder, so the events of each poll are gathered here until the second
        // "stream-reset" has come.
        for (auto& e : events.take()) pressed.push_back(std::move(e));
        return std::count_if(pressed.begin(), pressed.end(), [](const auto& e) { return e.first == "stream-reset"; }) == 2;
      },
      5s));
  // Sorting by name makes the comparison independent of the order of arrival. The two
  // "stream-reset" entries are equal, so their order among themselves does not matter.
  std::sort(pressed.begin(), pressed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(pressed, (Events{{"modifier-hotkey-pressed", nullptr},
                             {"stream-reset", {{"session_id", 1}}},
                             {"stream-reset", {{"session_id", 1}}}}));

  EXPECT_EQ(shell.sim().modifier_tap().inject(platform::KEY_RIGHT_OPTION, 0), 1u);
  EXPECT_FALSE(cells.is_recording_active());
  // The session's listener (start-up's) hears the released event before this
  // recorder does, and releases inside it.
  EXPECT_EQ(events.take(), (Events{{"stop-and-process", {{"session_id", 1}}},
                                   {"stream-reset", {{"session_id", 1}}},
                                   {"modifier-hotkey-released", nullptr}}));
  const auto inputs = dictation::state(shell.app()).session.inputs();
  // The counters confirm that one key stroke was taken as exactly one press and one release.
  EXPECT_EQ(inputs.dictation_presses, 1u);
  EXPECT_EQ(inputs.releases, 1u);
}

TEST(HotkeyRolesTest, AHotkeyThatIsNoHotkeyStringFallsBackAtStartUp) {
  DebugLines debug;
  CapturedStdout out;
  // "Cmd+K" reads like a shortcut but is not accepted as a hotkey, so start-up has to fall back to
  // Alt+Space and still register the other two roles.
  ShellHarness shell({.settings = {{"hotkey", "Cmd+K"}}});
  EXPECT_EQ(hotkey_lines(out),
            (std::vector<std::string>{"[Startup] Failed to parse hotkey string: Cmd+K",
                                      "[StartupFallback] Using standard shortcut mode for: Alt+Space",
                                      "[Startup] Registered commandHotkey: Alt+Shift+Space",
                                      "[Startup] Registered translateHotkey: Ctrl+Shift+Space"}));
  // The fallback is a standard shortcut and the other two roles are as well, so nothing needs the
  // modifier tap.
  EXPECT_FALSE(dictation::state(shell.app()).hotkeys.watcher.tap_running());
}

// Changes announced as a window announces them; each row's "[Settings" lines
// and what is registered afterwards.
TEST(HotkeyRolesTest, SettingChangesRebindSideChecksAndRefuseCollisionsOfAnyRole) {
  DebugLines debug;
  CapturedStdout out;
  ShellHarness shell;
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  int markers = 0;
  size_t seen = 0;
  // Announces a change, then a language change with a fresh marker value. Once the marker's line
  // is out, the lines of the first change are out too, so the result is complete without a fixed
  // delay. The first call uses "marker-1", the next "marker-2", so an old line cannot satisfy a
  // later wait.
  const auto announce = [&](const json& payload) {
    main->emit("setting-changed", payload);
    const std::string marker = "marker-" + std::to_string(++markers);
    main->emit("setting-changed", {{"key", "language"}, {"value", marker}});
    EXPECT_TRUE(out.wait_for_line("[Settings] Language set to " + marker));
    std::vector<std::string> fresh;
    // The open prefix takes in "[SettingsFallback]" lines as well as "[Settings]" ones.
    auto all = out.lines_starting("[Settings");
    for (size_t i = seen; i < all.size(); ++i) {
      if (all[i].find("marker-") == std::string::npos) fresh.push_back(all[i]);
    }
    // Counts the marker lines too, because it is an index into the unfiltered list at the next
    // call.
    seen = all.size();
    return fresh;
  };
  auto& shortcuts = shell.sim().global_shortcuts();
  auto& tap = shell.sim().modifier_tap();
  // Reads the counter anew at each call, so it can be compared before and after a key.
  const auto presses = [&] { return dictation::state(shell.app()).session.inputs().dictation_presses; };

  EXPECT_EQ(announce({{"key", "hotkey"}, {"value", "OptionLeft+Space"}}),
            (std::vector<std::string>{"[Settings] Hotkey updated to Left Alt+Space",
                                      "[Settings] Using hybrid hotkey mode for: Left Alt+Space"}));
  // The registered shortcut names no side. That Left was asked for is checked separately, against
  // the Option key the tap last saw go down.
  const auto option_space = *shortcuts.parse("Option+Space");
  EXPECT_TRUE(shortcuts.is_registered(option_space));
  ASSERT_TRUE(eventually([&] { return tap.running() == 1; }, 3s));

  // Right Option held: the press starts nothing and its release ends nothing.
  tap.inject(platform::KEY_RIGHT_OPTION, OPT);
  // The shortcut itself is delivered, hence true; it is the side check behind it that turns the
  // press away.
  EXPECT_TRUE(shortcuts.press(option_space));
  EXPECT_TRUE(shortcuts.release(option_space));
  // Lets queued work finish first; otherwise a count of 0 could merely mean that the press had not
  // been handled yet.
  shell.settle();
  EXPECT_EQ(presses(), 0u);
  tap.inject(platform::KEY_RIGHT_OPTION, 0);
  // Left Option held: it counts.
  tap.inject(platform::KEY_LEFT_OPTION, OPT);
  EXPECT_TRUE(shortcuts.press(option_space));
  shell.settle();
  EXPECT_EQ(presses(), 1u);
  EXPECT_TRUE(dictation::state(shell.app()).session.is_recording_active());
  // Option goes up before the shortcut is released, and the session must still be over once both
  // are up.
  tap.inject(platform::KEY_LEFT_OPTION, 0);
  EXPECT_TRUE(shortcuts.release(option_space));
  shell.settle();
  EXPECT_FALSE(dictation::state(shell.app()).session.is_recording_active());

  // The dictation hotkey may not take the Assistant's (and the fallback takes over).
  EXPECT_EQ(announce({{"key", "hotkey"}, {"value", "Option+Shift+Space"}}),
            (std::vector<std::string>{"[Settings] Hotkey updated to Alt+Shift+Space",
                                      "[Settings] hotkey collides with an existing hotkey (Alt+Shift+Space); ignoring.",
                                      "[Settings] Hotkey update failed; falling back to Alt+Space",
                                      "[SettingsFallback] Using standard shortcut mode for: Alt+Space"}));
  EXPECT_EQ(tap.running(), 0u);  // the hybrid binding went with the old hotkey
  // Nor the Assistant the dictation's.
  EXPECT_EQ(announce({{"key", "commandHotkey"}, {"value", "Option+Space"}}),
            (std::vector<std::string>{"[Settings] Command hotkey updated to Alt+Space",
                                      "[Settings] commandHotkey collides with an existing hotkey (Alt+Space); ignoring.",
                                      "[Settings] commandHotkey update failed; falling back to Alt+Shift+Space",
                                      "[SettingsFallback] Registered commandHotkey: Alt+Shift+Space"}));
  // A modifier-only Translate hotkey starts the shared tap; one event each way.
  EXPECT_EQ(announce({{"key", "translateHotkey"}, {"value", "CommandRight"}}),
            (std::vector<std::string>{"[Settings] Translate hotkey updated to Right Super",
                                      "[Settings] Using modifier-only mode for translateHotkey: Right Super"}));
  // The tap had stopped with the hybrid binding, so this also shows that it can be started again
  // within one run.
  ASSERT_TRUE(eventually([&] { return tap.running() == 1; }, 3s));
  EventRecorder events(shell.app(), {"translate-modifier-hotkey-pressed", "translate-modifier-hotkey-released"});
  tap.inject(platform::KEY_RIGHT_COMMAND, platform::FLAG_COMMAND);
  tap.inject(platform::KEY_RIGHT_COMMAND, 0);
  EXPECT_EQ(events.take(),
            (Events{{"translate-modifier-hotkey-pressed", nullptr},
                                                       {"translate-modifier-hotkey-released", nullptr}}));
  // Translate presses have a counter of their own, separate from the dictation presses read above.
  EXPECT_EQ(dictation::state(shell.app()).session.inputs().translate_presses, 1u);
}

TEST(HotkeyRolesTest, AWakeAbandonsTheSessionResetsTheOverlayAndAnnouncesItLast) {
  DebugLines debug;
  CapturedStdout out;
  ShellHarness shell({.settings = {{"hotkey", "OptionRight"}}});
  ASSERT_TRUE(eventually([&] { return shell.sim().modifier_tap().running() == 1; }, 3s));
  EventRecorder events(shell.app(), {"overlay-panic-reset", "system-did-wake", "stop-and-process"});
  // The key goes down and is left down, so the wake finds a session still recording.
  shell.sim().modifier_tap().inject(platform::KEY_RIGHT_OPTION, OPT);
  auto& cells = dictation::state(shell.app()).session;
  ASSERT_TRUE(cells.is_recording_active());
  // Removes the pill's window so that recovery has to create it anew, not just adjust it.
  shell.on_main([] { ASSERT_TRUE(host::get_window("visualizer")->destroy()); });

  shell.on_main([&] { shell.sim().wake().wake(); });
  // "stop-and-process" is recorded as well, and its absence here shows that the session was
  // dropped and not sent on for processing. The comparison is ordered, so "system-did-wake" has to
  // follow the reset.
  EXPECT_EQ(events.take(),
            (Events{{"overlay-panic-reset", {{"epoch", 2}}},
                                                       {"system-did-wake", {{"source", "macos"}}}}));
  EXPECT_FALSE(cells.is_recording_active());
  // An abandoned session still counts as completed, under its own number, 1.
  EXPECT_EQ(cells.completed_session(), 1u);
  EXPECT_FALSE(cells.dictating());
  // The watcher must forget the held Option key, or its going up later would look like the end of
  // a dictation.
  EXPECT_TRUE(dictation::state(shell.app()).hotkeys.watcher.held().empty());
  // The pill comes back from its configuration, on top and click-through.
  shell.settle();
  EXPECT_EQ(out.lines_starting("[Wake] "),
            (std::vector<std::string>{"[Wake] Installed the wake-from-sleep observer.",
                                      "[Wake] The computer woke from sleep.",
                                      "[Wake] Cancelled abandoned recording session 1.",
                                      "[Wake] Recreated missing visualizer webview."}));
  EXPECT_TRUE(out.has_line("[PanicReset] RESET_EPOCH bumped to 2"));
  const auto summaries = out.lines_starting("[DictationTiming] session=1 ");
  // One summary per session: abandoning it must neither skip the timing line nor write it twice.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_NE(summaries[0].find("outcome=abandoned_on_wake"), std::string::npos) << summaries[0];
  auto pill = host::get_window("visualizer")->snapshot();
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->visible);
  EXPECT_TRUE(pill->always_on_top);
  EXPECT_TRUE(pill->ignore_cursor_events);
  EXPECT_TRUE(pill->panel);

  // The key that was held across the sleep goes up: no release, nothing to stop.
  shell.sim().modifier_tap().inject(platform::KEY_RIGHT_OPTION, 0);
  shell.settle();
  EXPECT_EQ(dictation::state(shell.app()).session.inputs().releases, 0u);
}

TEST(HotkeyRolesTest, RecoveryAfterWakeBringsAnExistingPillBackOnTopAndClickThrough) {
  ShellHarness shell;
  // Starts after the shell, unlike in the tests above, so start-up output cannot get into the
  // check for "[Wake] " lines at the end.
  CapturedStdout out;
  // Undoes each property that recovery is to restore, so the checks below cannot pass on the
  // pill's initial state.
  shell.on_main([] {
    auto pill = host::get_window("visualizer");
    ASSERT_TRUE(pill);
    ASSERT_TRUE(pill->set_always_on_top(false));
    ASSERT_TRUE(pill->set_ignore_cursor_events(false));
    ASSERT_TRUE(pill->minimize());
  });
  // Start-up may already have placed the pill, so the later check asks for a higher count than
  // this one and not for a fixed number.
  const size_t placed = overlay::state(shell.app()).pill_placements().count;
  // Calls the recovery step directly, without a simulated wake, so the checks see its effect
  // alone.
  shell.on_main([&] { overlay::recover_visualizer_after_wake(shell.app()); });
  shell.settle();
  auto pill = host::get_window("visualizer")->snapshot();
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->visible);
  EXPECT_FALSE(pill->minimized);
  EXPECT_TRUE(pill->always_on_top);
  EXPECT_TRUE(pill->ignore_cursor_events);
  EXPECT_TRUE(pill->panel);
  EXPECT_GT(overlay::state(shell.app()).pill_placements().count, placed);
  EXPECT_EQ(pill->reloads, 1u);  // the page that slept starts afresh
  EXPECT_TRUE(out.lines_starting("[Wake] ").empty());  // nothing to recreate
}

TEST(HotkeyRolesTest, PanicResetsRaiseTheEpochOneByOneAndEscapeRunsThemFromAnyApplication) {
  CapturedStdout out;
  ShellHarness shell;
  auto pill = shell.page("visualizer");
  ASSERT_TRUE(pill);
  EventRecorder events(shell.app(), {"overlay-panic-reset"});
  auto& cells = dictation::state(shell.app()).session;
  // Armed beforehand so that the check after the loop shows a panic reset clearing a pending
  // follow-up.
  dictation::state(shell.app()).follow_up.arm({{"user", "q"}, {"assistant", "a"}});

  // Each pass must raise the epoch by exactly one and announce it once; the event, the log line
  // and the expected number have to agree.
  for (uint64_t want : {1u, 2u}) {
    auto reply = pill->invoke("panic_reset_overlay");
    ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no reply");
    EXPECT_EQ(events.take(), (Events{{"overlay-panic-reset", {{"epoch", want}}}}));
    EXPECT_TRUE(out.has_line("[PanicReset] RESET_EPOCH bumped to " + std::to_string(want)));
  }
  EXPECT_FALSE(dictation::state(shell.app()).follow_up.armed());

  auto& keys = shell.sim().key_monitors();
  auto& escape = dictation::state(shell.app()).escape;
  escape.install(shell.app(), [](host::App& a) { dictation::execute_overlay_panic_reset(a); });
  // A second install must not add monitors. With two pairs, one Escape could run the reset twice
  // and the first row would see epoch 4 instead of 3.
  escape.install(shell.app(), [](host::App& a) { dictation::execute_overlay_panic_reset(a); });  // still one pair
  EXPECT_EQ(keys.global_monitors(), 1u);
  EXPECT_EQ(keys.local_monitors(), 1u);
  struct Row {
    // The rows build on one another: the epoch is 2 after the loop above, the two Escape rows take
    // it to 3 and 4, and the other key leaves it at 4. Reordering them changes the expected
    // numbers.
    uint16_t key;
    bool own_app;
    // Tells whether the key still gets to the application it was typed in; false means that the
    // monitor swallowed it.
    bool reaches_target;
    uint64_t epoch_after;
  };
  const Row rows[] = {
      {platform::KEY_ESCAPE, false, true, 3},   // another application: reset, and the key still reaches it
      {platform::KEY_ESCAPE, true, false, 4},   // one of ours: reset once, the key swallowed
      {12, false, true, 4},                     // any other key: nothing
      {12, true, true, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.key) + (r.own_app ? " own" : " other"));
    EXPECT_EQ(keys.key_down(r.key, r.own_app), r.reaches_target);
    // Read straight after the key with no wait, so the reset has to be finished by the time
    // key_down returns.
    EXPECT_EQ(cells.reset_epoch(), r.epoch_after);
  }
  escape.remove();
  EXPECT_EQ(keys.global_monitors() + keys.local_monitors(), 0u);
  // The same key in our own window was swallowed while the monitors were installed; after remove
  // it passes through and the epoch stays at 4.
  EXPECT_TRUE(keys.key_down(platform::KEY_ESCAPE, true));
  EXPECT_EQ(cells.reset_epoch(), 4u);
}

}  // namespace
