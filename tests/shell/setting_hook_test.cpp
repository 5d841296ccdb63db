// The core's "setting-changed" listener, reached as a page reaches it: a
// window stores a value and announces it over the bridge.
#include <gtest/gtest.h>

#include "dictation/hotkey.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "overlay/placement.h"
#include "platform/application.h"
#include "platform/global_shortcuts.h"
#include "platform/login_item.h"
#include "platform/sim/login_item_sim.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using nlohmann::json;
using shelltest::ShellHarness;

// Runs a fresh shell for each test with its output captured, and drives it through the main
// window's page client. Tests announce a change, then compare the log lines it caused and the
// state of the simulated platform.
class SettingHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture has to exist before the shell starts, because new_settings_lines() counts from
    // the first captured line.
    out_ = std::make_unique<shelltest::CapturedStdout>();
    shell_ = std::make_unique<ShellHarness>();
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
    // Lets the page receive the event as well as send it. The login item test reads the core's own
    // announcement this way.
    main_->listen("setting-changed");
    resumes_before_ = dictation::state(shell_->app()).music.resume_requests();
  }
  // Takes things down in the reverse order of SetUp: the page client goes before the shell it came
  // from, and the capture goes last so that it still covers the shell's shutdown.
  void TearDown() override {
    main_.reset();
    shell_.reset();
    out_.reset();
  }

  // Announces a change as a window does, then waits until the core has
  // handled it: page events reach the core one at a time in order, so once a
  // marker sent behind it has been logged, this one is done.
  void announce(const json& payload) {
    main_->emit("setting-changed", payload);
    // The counter goes up before use and never restarts within a test, so the wait below cannot be
    // satisfied by the marker of an earlier call.
    const std::string marker = "marker-" + std::to_string(++markers_);
    main_->emit("setting-changed", {{"key", "language"}, {"value", marker}});
    ASSERT_TRUE(out_->wait_for_line("[Settings] Language set to " + marker));
  }

  // The "[Settings]" lines since the last call, markers left out.
  std::vector<std::string> new_settings_lines() {
    // This returns the matching lines from the start of the test, so seen_ marks where the unread
    // ones begin. The space after the bracket matters: "[SettingsFallback]" lines are not
    // included.
    auto all = out_->lines_starting("[Settings] ");
    std::vector<std::string> fresh;
    for (size_t i = seen_; i < all.size(); ++i) {
      if (all[i].find("Language set to marker-") == std::string::npos) fresh.push_back(all[i]);
    }
    // Counts marker lines as well, since seen_ indexes the unfiltered list. After a first change
    // that logs two lines, the list holds three with the marker: two are returned and seen_
    // becomes 3.
    seen_ = all.size();
    return fresh;
  }

  // Shortcuts as the simulated system spells them, with modifiers in its own order. A page's
  // "Control+Option+D" is listed here as "Option+Control+D" and logged as "Ctrl+Alt+D", while
  // active() gives back the page's spelling, so expectations must use the form that fits their
  // source.
  std::vector<std::string> registered() {
    std::vector<std::string> out;
    for (const auto& s : shell_->sim().global_shortcuts().registered()) out.push_back(s.text());
    return out;
  }

  // The routine lines too (hotkeys put into effect), on standard output.
  testkit::ScopedEnv level_{"SORVANE_LOG_LEVEL", "debug"};
  // Declared after level_, which is set when the fixture is constructed, so the shell started in
  // SetUp already sees the debug level.
  std::unique_ptr<shelltest::CapturedStdout> out_;
  std::unique_ptr<ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> main_;
  int markers_ = 0;
  size_t seen_ = 0;
  size_t resumes_before_ = 0;  // the resume count is process-wide
};

// All rows share one shell and run in order, each starting from the state the previous one left.
// The colliding assistant hotkey needs the Control+Option+D installed just before it, and the
// payload without value expects sound effects still off. Moving or inserting a row can therefore
// change what later rows see.
TEST_F(SettingHookTest, EachKeyIsAppliedAndLoggedAsSent) {
  struct Row {
    const char* name;
    std::function<void()> before;
    json payload;
    // The exact lines in order. An empty list means that the change must log nothing.
    std::vector<std::string> lines;
    std::function<void()> check;
  };
  auto& login = shell_->sim().login_item();
  const std::vector<Row> rows = {
      {"the same hotkey again is installed anew", nullptr, {{"key", "hotkey"}, {"value", "Option+Space"}},
       {"[Settings] Hotkey updated to Alt+Space", "[Settings] Using standard shortcut mode for: Alt+Space"},
       [&] {
         // The attempt keeps the hotkey as the page sent it, "Option+Space", although the log
         // lines say "Alt+Space".
         EXPECT_EQ(dictation::state(shell_->app()).hotkeys.attempts().back(),
                   (dictation::HotkeyAttempt{HotkeyKind::Dictation, "Option+Space", "Settings", true}));
         auto r = registered();
         // Exactly one: installing the same hotkey again must neither leave a duplicate nor remove
         // it altogether.
         EXPECT_EQ(std::count(r.begin(), r.end(), "Option+Space"), 1);
       }},
      {"a new dictation hotkey replaces the old one", nullptr, {{"key", "hotkey"}, {"value", "Control+Option+D"}},
       {"[Settings] Hotkey updated to Ctrl+Alt+D", "[Settings] Using standard shortcut mode for: Ctrl+Alt+D"},
       [&] {
         auto r = registered();
         EXPECT_EQ(std::count(r.begin(), r.end(), "Option+Space"), 0);
         EXPECT_EQ(std::count(r.begin(), r.end(), "Option+Control+D"), 1);
       }},
      {"an assistant hotkey that collides falls back", nullptr,
       {{"key", "commandHotkey"}, {"value", "Control+Option+D"}},
       {"[Settings] Command hotkey updated to Ctrl+Alt+D",
        "[Settings] commandHotkey collides with an existing hotkey (Ctrl+Alt+D); ignoring.",
        "[Settings] commandHotkey update failed; falling back to Alt+Shift+Space"},
       [&] { EXPECT_EQ(dictation::state(shell_->app()).hotkeys.active(HotkeyKind::Command), "Option+Shift+Space"); }},
      {"a translate hotkey replaces the default", nullptr,
       {{"key", "translateHotkey"}, {"value", "Control+Option+T"}},
       {"[Settings] Translate hotkey updated to Ctrl+Alt+T", "[Settings] Registered translateHotkey: Ctrl+Alt+T"},
       [&] {
         // Shift+Control+Space is the default translate hotkey, which must be released once
         // another is chosen.
         auto r = registered();
         EXPECT_EQ(std::count(r.begin(), r.end(), "Shift+Control+Space"), 0);
         EXPECT_EQ(std::count(r.begin(), r.end(), "Option+Control+T"), 1);
       }},
      {"a Dock value that is a string does nothing", nullptr, {{"key", "showInDock"}, {"value", "false"}}, {},
       [&] { EXPECT_EQ(shell_->sim().application().activation_policy(), platform::ActivationPolicy::Regular); }},
      {"Dock off while main is hidden", [&] { ASSERT_TRUE(host::get_window("main")->hide()); },
       {{"key", "showInDock"}, {"value", false}}, {"[Settings] Taskbar visibility -> hidden"},
       [&] {
         shell_->settle();
         EXPECT_EQ(shell_->sim().application().activation_policy(), platform::ActivationPolicy::Accessory);
       }},
      {"Dock on again", nullptr, {{"key", "showInDock"}, {"value", true}}, {"[Settings] Taskbar visibility -> shown"},
       [&] {
         shell_->settle();
         EXPECT_EQ(shell_->sim().application().activation_policy(), platform::ActivationPolicy::Regular);
       }},
      {"an input device of the wrong type", nullptr, {{"key", "inputDevice"}, {"value", 3}}, {}, nullptr},
      {"the system input device", nullptr, {{"key", "inputDevice"}, {"value", nullptr}},
       {"[Settings] Input device reset to system default"}, nullptr},
      {"a chosen input device", nullptr, {{"key", "inputDevice"}, {"value", " USB Mic "}},
       {"[Settings] Input device set to  USB Mic "}, nullptr},
      {"the pill to the bottom, silently", nullptr, {{"key", "devVisualizerPosition"}, {"value", "bottom"}}, {},
       [&] {
         // The setting is read as soon as the change is handled, but the placement of the pill
         // only after settle().
         EXPECT_FALSE(overlay::state(shell_->app()).visualizer_at_notch());
         shell_->settle();
         EXPECT_FALSE(overlay::state(shell_->app()).pill_placements().last_at_notch);
       }},
      {"the pill back to the notch on null", nullptr, {{"key", "devVisualizerPosition"}, {"value", nullptr}}, {},
       [&] {
         // Null has to undo the "bottom" of the row before, so ignoring it would fail here.
         EXPECT_TRUE(overlay::state(shell_->app()).visualizer_at_notch());
         shell_->settle();
         EXPECT_TRUE(overlay::state(shell_->app()).pill_placements().last_at_notch);
       }},
      {"muting music on resumes nothing", nullptr, {{"key", "muteMusic"}, {"value", true}},
       {"[Settings] Mute music while dictating ENABLED"},
       [&] { EXPECT_EQ(dictation::state(shell_->app()).music.resume_requests(), resumes_before_); }},
      {"muting music off resumes a paused player", nullptr, {{"key", "muteMusic"}, {"value", false}},
       {"[Settings] Mute music while dictating DISABLED"},
       [&] { EXPECT_EQ(dictation::state(shell_->app()).music.resume_requests(), resumes_before_ + 1); }},
      {"sound effects off", nullptr, {{"key", "soundEffects"}, {"value", false}},
       {"[Settings] Dictation sound effects DISABLED"}, [&] { EXPECT_FALSE(dictation::state(shell_->app()).session.sound_effects_enabled()); }},
      {"a payload without value", nullptr, {{"key", "soundEffects"}}, {},
       [&] { EXPECT_FALSE(dictation::state(shell_->app()).session.sound_effects_enabled()); }},
      {"the two-element form", nullptr, json::array({"soundEffects", true}),
       {"[Settings] Dictation sound effects ENABLED"}, [&] { EXPECT_TRUE(dictation::state(shell_->app()).session.sound_effects_enabled()); }},
      {"launch at login on", nullptr, {{"key", "launchAtLogin"}, {"value", true}},
       {"[Settings] Launch at login -> true"},
       [&] { EXPECT_EQ(login.status(), platform::LoginItemStatus::Enabled); }},
      {"spoken commands", nullptr, {{"key", "spokenCommands"}, {"value", false}},
       {"[Settings] Spoken Commands DISABLED"}, nullptr},
      {"promotion with selection", nullptr, {{"key", "dictationPromotesWithSelection"}, {"value", true}},
       {"[Settings] Dictation promotes with selection ENABLED"}, nullptr},
      {"a key nobody applies", nullptr, {{"key", "themeIdleBg"}, {"value", "#fff"}}, {}, nullptr},
      {"a key in the wrong case", nullptr, {{"key", "ShowInDock"}, {"value", false}}, {}, nullptr},
      {"not an object", nullptr, json("showInDock"), {}, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.before) r.before();
    announce(r.payload);
    // Read for each row, even when nothing is expected, so that no line is left over for the next
    // row.
    EXPECT_EQ(new_settings_lines(), r.lines);
    if (r.check) r.check();
  }
}

TEST_F(SettingHookTest, ARefusedHotkeyFallsBackAndTheFileKeepsTheUsersChoice) {
  // The window stores and saves first, then announces.
  auto rid = main_->invoke("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid && (*rid)["ok"].get<bool>());
  // The store is addressed by the id that load returned; both set and save need it.
  const json store_id = (*rid)["data"];
  auto set = main_->invoke("plugin:store|set", {{"rid", store_id}, {"key", "hotkey"}, {"value", "Bogus"}});
  ASSERT_TRUE(set && (*set)["ok"].get<bool>());
  auto saved = main_->invoke("plugin:store|save", {{"rid", store_id}});
  ASSERT_TRUE(saved && (*saved)["ok"].get<bool>());
  announce({{"key", "hotkey"}, {"value", "Bogus"}});

  EXPECT_EQ(new_settings_lines(),
            (std::vector<std::string>{"[Settings] Hotkey updated to Bogus",
                                      "[Settings] Failed to parse shortcut for standard registration: Bogus",
                                      "[Settings] Hotkey update failed; falling back to Alt+Space"}));
  // The successful fallback is logged under its own prefix, which is why it is absent from the
  // three lines above.
  EXPECT_TRUE(out_->has_line("[SettingsFallback] Using standard shortcut mode for: Alt+Space"));
  EXPECT_EQ(dictation::state(shell_->app()).hotkeys.active(HotkeyKind::Dictation), "Option+Space");
  auto stored = json::parse(testkit::read_file(shell_->data_dir() / "settings.json"));
  // The fallback changes only the hotkey in effect. Writing Option+Space back to the file would
  // lose what the user entered.
  EXPECT_EQ(stored["hotkey"], "Bogus");
}

TEST_F(SettingHookTest, QuickSuccessiveChangesAreAppliedInOrderAndTheLastWins) {
  for (int round = 0; round < 25; ++round) {
    // The last digit runs 0 to 9, 0 to 9, then 0 to 4, so neighbouring changes always differ, and
    // a digit that returns must have been released in between. Nothing waits inside the loop, so
    // changes can queue up.
    const std::string hotkey = "Control+Option+" + std::to_string(round % 10);
    main_->emit("setting-changed", {{"key", "commandHotkey"}, {"value", hotkey}});
  }
  main_->emit("setting-changed", {{"key", "commandHotkey"}, {"value", "Control+Option+Q"}});
  // Serves as the barrier for the whole queue: once its marker is logged, the changes sent before
  // it are done. It uses another key so as not to add to the counts below.
  announce({{"key", "spokenCommands"}, {"value", true}});
  EXPECT_EQ(dictation::state(shell_->app()).hotkeys.active(HotkeyKind::Command), "Control+Option+Q");
  auto r = registered();
  // Comparing the whole list also shows that no numbered hotkey and no default assistant hotkey
  // stayed registered beside the dictation and translate defaults.
  EXPECT_EQ(r, (std::vector<std::string>{"Option+Space", "Shift+Control+Space", "Option+Control+Q"}));
  // Every change was applied completely: 26 installs, no failure.
  auto lines = new_settings_lines();
  // Counts the lines that contain the given part, so "update failed" finds the failure of any
  // hotkey kind.
  auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // 25 from the loop and one for Q.
  EXPECT_EQ(count("Command hotkey updated to"), 26);
  EXPECT_EQ(count("update failed"), 0);
}

TEST_F(SettingHookTest, ALoginItemTheSystemRefusesIsLoggedStoredAndAnnouncedAsItIs) {
  // Has to be set before the announcement, and the same number must appear in the logged error.
  shell_->sim().login_item().fail_next(11);
  announce({{"key", "launchAtLogin"}, {"value", true}});
  // The second line repeats the requested value and is logged even after a refusal, so it does not
  // tell the state of the login item.
  EXPECT_EQ(new_settings_lines(),
            (std::vector<std::string>{
                "[Settings] Launch at login (true) failed: the user denied the launch (ServiceManagement error 11)",
                "[Settings] Launch at login -> true"}));
  // The switch must not show what the system refused: the stored value and
  // every window follow the system.
  auto stored = json::parse(testkit::read_file(shell_->data_dir() / "settings.json"));
  EXPECT_EQ(stored["launchAtLogin"], false);
  bool told = false;
  // The page may receive other events first, such as its own announcement or the marker, so it
  // reads on until the correction turns up. It gives up after 20 events or one second without any.
  for (int i = 0; i < 20 && !told; ++i) {
    auto ev = main_->next_event(1s);
    if (!ev) break;
    // The value is compared too, since the original request has the same key but carries true.
    told = (*ev)["payload"] == json{{"key", "launchAtLogin"}, {"value", false}};
  }
  EXPECT_TRUE(told);
  // And the core did not take its own correction for a new wish.
  size_t registers = 0;
  // Adds 1 for each call named "register" and 0 for the others. The refused attempt counts as
  // well, hence one and not zero.
  for (const auto& call : shell_->sim().calls("login_item")) registers += call["call"] == "register";
  EXPECT_EQ(registers, 1u);
}

}  // namespace
