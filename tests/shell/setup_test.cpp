// The setup hook: what the stored settings turn into when the program starts
// (hotkeys with their source labels, sound effects, the pill's place, the
// login item, the Dock), the status icon, and the steps that fail start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "dictation/hotkey.h"
#include "dictation/hotkey_parse.h"
#include "dictation/dictation_state.h"
#include "updater/updater.h"
#include "overlay/placement.h"
#include "platform/application.h"
#include "platform/global_shortcuts.h"
#include "platform/login_item.h"
#include "platform/sim/global_shortcuts_sim.h"
#include "platform/sim/login_item_sim.h"
#include "platform/sim/screens_sim.h"
#include "platform/sim/status_bar_sim.h"
#include "platform/visual_effects.h"
#include "platform/wake.h"
#include "shell/captured_stdout.h"
#include "menubar/status_icon.h"
#include "shell/shell_harness.h"
#include "support/captured_traces.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyAttempt;
using dictation::HotkeyKind;
using nlohmann::json;
using shelltest::HarnessOptions;
using shelltest::ShellHarness;

// Shorthands for the attempt tables below, where a row such as {D, "Option+Space", "Startup",
// true} reads as role, key text, source label and whether it was installed.
constexpr HotkeyKind D = HotkeyKind::Dictation;
constexpr HotkeyKind C = HotkeyKind::Command;
constexpr HotkeyKind T = HotkeyKind::Translate;

// One start of the program: the first fields are put in place before it, the later ones are
// compared after it. The defaults for sound, pill and material are those of a start with nothing
// stored, but attempts and registered default to empty, so a row that expects hotkeys must fill
// both.
struct StartRow {
  std::string name;
  json settings = nullptr;  // null: no settings file at all
  // Before start: what the system already holds.
  std::vector<std::string> taken_by_other_apps = {};
  platform::LoginItemStatus login_status = platform::LoginItemStatus::NotRegistered;
  bool legacy_launch_agent = false;
  // After start.
  std::vector<HotkeyAttempt> attempts = {};
  // Written in the facility's own spelling, which can order modifiers differently from the stored
  // text: "Control+Shift+Space" comes back as "Shift+Control+Space".
  std::vector<std::string> registered = {};  // the facility's shortcuts, in registration order
  bool sound_effects = true;
  bool pill_at_notch = true;
  std::vector<std::string> login_calls = {};  // register / unregister, in order
  // Compared as text with the material number of the one effect view behind "main".
  std::string chrome_main_material = "6";
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of its bytes.
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

// Each name becomes part of a test name, so it must be unique and hold just letters, digits and
// underscores.
std::vector<StartRow> start_rows() {
  const std::vector<HotkeyAttempt> defaults = {{D, "Option+Space", "Startup", true},
                                               {C, "Option+Shift+Space", "Startup", true},
                                               {T, "Control+Shift+Space", "Startup", true}};
  const std::vector<std::string> default_shortcuts = {"Option+Space", "Option+Shift+Space", "Shift+Control+Space"};
  // The rows separate two ways to reach a default. A text that is tried and fails, like "" or
  // "Cmd+K", leaves a failed "Startup" attempt followed by a "StartupFallback" one; the number 42
  // and the blank "   " go straight to the default as a "Startup" attempt. For the login item the
  // string "true" is not a boolean and counts as off, so an Enabled item gets "unregister".
  return {
      {.name = "no_settings_file",
       .settings = nullptr,
       .attempts = defaults,
       .registered = default_shortcuts},
      {.name = "blank_and_wrongly_typed_values_fall_back",
       .settings = {{"hotkey", ""},
                    {"commandHotkey", "   "},
                    {"soundEffects", "false"},
                    {"devVisualizerPosition", "Bottom"},
                    {"launchAtLogin", "true"}},
       .login_status = platform::LoginItemStatus::Enabled,
       .attempts = {{D, "", "Startup", false},
                    {D, "Option+Space", "StartupFallback", true},
                    {C, "Option+Shift+Space", "Startup", true},
                    {T, "Control+Shift+Space", "Startup", true}},
       .registered = default_shortcuts,
       .login_calls = {"unregister"}},
      {.name = "padded_hotkey_is_offered_as_stored_and_flags_follow_booleans",
       .settings = {{"commandHotkey", " Control+K "},
                    {"soundEffects", false},
                    {"devVisualizerPosition", "bottom"},
                    {"launchAtLogin", true},
                    {"appearanceChromeTheme", "highContrast"}},
       .attempts = {{D, "Option+Space", "Startup", true},
                    {C, " Control+K ", "Startup", true},
                    {T, "Control+Shift+Space", "Startup", true}},
       .registered = {"Option+Space", "Control+K", "Shift+Control+Space"},
       .sound_effects = false,
       .pill_at_notch = false,
       .login_calls = {"register"},
       .chrome_main_material = "13"},
      {.name = "unparsable_and_non_string_hotkeys",
       .settings = {{"hotkey", 42}, {"translateHotkey", "Cmd+K"}, {"devVisualizerPosition", nullptr},
                    {"appearanceChromeTheme", "light"}},
       .attempts = {{D, "Option+Space", "Startup", true},
                    {C, "Option+Shift+Space", "Startup", true},
                    {T, "Cmd+K", "Startup", false},
                    {T, "Control+Shift+Space", "StartupFallback", true}},
       .registered = default_shortcuts},
      {.name = "assistant_equal_to_dictation_is_refused",
       .settings = {{"hotkey", "Control+Option+D"}, {"commandHotkey", "Control+Option+D"}},
       .attempts = {{D, "Control+Option+D", "Startup", true},
                    {C, "Control+Option+D", "Startup", false},
                    {C, "Option+Shift+Space", "StartupFallback", true},
                    {T, "Control+Shift+Space", "Startup", true}},
       .registered = {"Option+Control+D", "Option+Shift+Space", "Shift+Control+Space"}},
      {.name = "default_held_by_another_app_is_still_tried_as_fallback",
       .settings = nullptr,
       .taken_by_other_apps = {"Option+Space"},
       .attempts = {{D, "Option+Space", "Startup", false},
                    {D, "Option+Space", "StartupFallback", false},
                    {C, "Option+Shift+Space", "Startup", true},
                    {T, "Control+Shift+Space", "Startup", true}},
       .registered = {"Option+Shift+Space", "Shift+Control+Space"}},
      {.name = "login_item_awaiting_approval_counts_as_on",
       .settings = {{"launchAtLogin", true}},
       .login_status = platform::LoginItemStatus::RequiresApproval,
       .attempts = defaults,
       .registered = default_shortcuts},
      {.name = "leftover_launch_agent_is_removed_whatever_the_setting",
       .settings = {{"launchAtLogin", false}},
       .legacy_launch_agent = true,
       .attempts = defaults,
       .registered = default_shortcuts},
  };
}

class StartupSettingsTest : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartupSettingsTest, StoredSettingsBecomeHotkeysFlagsAndTheLoginItem) {
  const StartRow& row = GetParam();
  // Takes the home directory as an argument because the harness makes it: the callback plants the
  // file there before the start, and the check after the start looks in the same place.
  const auto agent = [](const testkit::TempDir& home) {
    return home.path() / "Library" / "LaunchAgents" / "Sorvane.plist";
  };
  testkit::ScopedEnv level("SORVANE_LOG_LEVEL", "debug");  // hotkeys put into effect are debug lines
  // Declared before the harness so that it already captures while start-up prints, and outlives
  // the harness, since locals are destroyed in reverse order.
  shelltest::CapturedStdout out;
  // The callback runs after settings.json is written and before the application is assembled, so
  // the setup hook meets the taken keys, the login status and the old launch agent as if they had
  // been there all along.
  ShellHarness shell({.settings = row.settings, .before_start = [&](const testkit::TempDir& home, platform::sim::SimDesktop& sim) {
                        auto& shortcuts = sim.global_shortcuts();
                        for (const auto& text : row.taken_by_other_apps) {
                          // The parse result is dereferenced unchecked, so the texts in
                          // taken_by_other_apps must be ones the facility can parse.
                          shortcuts.take_by_other_app(*shortcuts.parse(text), "Raycast");
                        }
                        sim.login_item().set_status(row.login_status);
                        if (row.legacy_launch_agent) testkit::write_file(agent(home), "<plist/>");
                      }});
  shell.settle();

  EXPECT_EQ(dictation::state(shell.app()).hotkeys.attempts(), row.attempts);
  std::vector<std::string> registered;
  for (const auto& s : shell.sim().global_shortcuts().registered()) registered.push_back(s.text());
  EXPECT_EQ(registered, row.registered);
  EXPECT_EQ(dictation::state(shell.app()).session.sound_effects_enabled(), row.sound_effects);
  EXPECT_EQ(overlay::state(shell.app()).visualizer_at_notch(), row.pill_at_notch);
  // The pill was placed from the flag as it stood after the settings were read.
  EXPECT_TRUE(shelltest::eventually([&] { return overlay::state(shell.app()).pill_placements().count >= 1; }));
  EXPECT_EQ(overlay::state(shell.app()).pill_placements().last_at_notch, row.pill_at_notch);

  std::vector<std::string> login_calls;
  for (const auto& call : shell.sim().calls("login_item")) {
    // Status queries are left out, so a row without login_calls states that nothing was changed,
    // however often the status was read.
    if (call["call"] != "status") login_calls.push_back(call["call"]);
  }
  EXPECT_EQ(login_calls, row.login_calls);
  // Holds for every row, whether or not the file was planted before the start.
  EXPECT_FALSE(std::filesystem::exists(agent(shell.home())));

  // "main" is visible at start, so the Dock icon shows whatever "showInDock" says.
  EXPECT_EQ(shell.sim().application().activation_policy(), platform::ActivationPolicy::Regular);
  auto views = shell.sim().visual_effects().effect_views("main");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(std::to_string(views[0].material), row.chrome_main_material);

  // Each attempt left its line under its own source label, the keys named as
  // the desktop names them; a fallback to the keys that just failed says
  // nothing new.
  for (size_t i = 0; i < row.attempts.size(); ++i) {
    const auto& a = row.attempts[i];
    // True for the second attempt of the row where another application holds "Option+Space": same
    // role, same text, and the one before it failed. In the blank-value row the fallback follows
    // "", a different text, so its line is still expected.
    const bool repeat = i > 0 && a.source.ends_with("Fallback") && row.attempts[i - 1].role == a.role &&
                        row.attempts[i - 1].text == a.text && !row.attempts[i - 1].installed;
    const std::string tag = "[" + a.source + "] ";
    bool found = false;
    for (const auto& line : out.lines_starting(tag)) {
      // Several roles share the "[Startup] " tag, so the tag alone does not tell whose line it is;
      // the key names do.
      found = found || line.find(dictation::hotkey::desktop_names(a.text)) != std::string::npos;
    }
    // Works both ways: a missing line fails, and so does a line for a fallback that should have
    // stayed silent.
    EXPECT_EQ(found, !repeat) << tag << "line for \"" << a.text << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StartupSettingsTest, ::testing::ValuesIn(start_rows()),
                         [](const auto& info) { return info.param.name; });

// ---- the rest of what the hook leaves behind ----

class SetupTest : public ::testing::Test {};

// One running application is used throughout and its input counters add up, so the expected
// numbers depend on the order of the steps.
TEST_F(SetupTest, TheHookLeavesIconPanelWatcherWakeObserverAndListenersBehind) {
  shelltest::CapturedStdout out;
  testkit::CapturedTraces traces;
  // The watcher's period is cut from the harness's default of 2 seconds to 20 ms, so that the
  // repeated placements awaited below come quickly.
  ShellHarness shell({.areas = {.fullscreen_watch_interval = 20ms}});
  shell.settle();

  // One template icon, and the pill became a panel that lets clicks through.
  auto items = shell.sim().dump()["status_bar"]["state"]["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]["template"].get<bool>());
  auto pill = host::get_window("visualizer")->snapshot();
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->panel);
  EXPECT_TRUE(pill->ignore_cursor_events);
  EXPECT_NE(traces.text().find("] [Wake] Installed the wake-from-sleep observer.\n"), std::string::npos);

  // The watcher re-places the pill on its own, again and again.
  const size_t placed = overlay::state(shell.app()).pill_placements().count;
  // Asks for three more placements and not one, because a single late one could still stem from
  // start-up.
  EXPECT_TRUE(shelltest::eventually([&] { return overlay::state(shell.app()).pill_placements().count >= placed + 3; }));

  // A wake reaches the session on the main thread.
  shell.on_main([&] { shell.sim().wake().wake(); });
  shell.settle();
  EXPECT_EQ(dictation::state(shell.app()).session.inputs().wakes, 1u);

  // Modifier-only hotkeys arrive as core events; every release goes to the one release.
  for (const char* event : {"modifier-hotkey-pressed", "command-modifier-hotkey-pressed",
                            "translate-modifier-hotkey-pressed", "modifier-hotkey-released",
                            "command-modifier-hotkey-released", "translate-modifier-hotkey-released"}) {
    shell.app().emit(event, {{"ignored", true}});
  }
  // A copy taken at this moment; it does not follow later input and has to be read again after the
  // shortcut is pressed.
  auto inputs = dictation::state(shell.app()).session.inputs();
  EXPECT_EQ(inputs.dictation_presses, 1u);
  EXPECT_EQ(inputs.command_presses, 1u);
  EXPECT_EQ(inputs.translate_presses, 1u);
  EXPECT_EQ(inputs.releases, 3u);

  // A registered shortcut pressed in another application reaches its role.
  auto& shortcuts = shell.sim().global_shortcuts();
  // With no settings file these keys are the default of the Translate role, so the press must
  // count there.
  ASSERT_TRUE(shortcuts.press(*shortcuts.parse("Control+Shift+Space")));
  ASSERT_TRUE(shortcuts.release(*shortcuts.parse("Control+Shift+Space")));
  shell.settle();
  inputs = dictation::state(shell.app()).session.inputs();
  // One press from the emitted event plus one from the shortcut; the releases go from three to
  // four in the same way.
  EXPECT_EQ(inputs.translate_presses, 2u);
  EXPECT_EQ(inputs.releases, 4u);

  // Polled because the updater may not have started yet when the earlier steps are done.
  EXPECT_TRUE(shelltest::eventually([&] { return shell.app().state<updater::UpdaterState>()->started(); }));
  // Whether a developer's ".env.local" was read is a debug line.
  const auto debug = traces.text();
  EXPECT_TRUE(debug.find("] [Startup] .env.local not found\n") != std::string::npos ||
              debug.find("] [Startup] .env.local loaded\n") != std::string::npos)
      << debug;
  // Unlike the settings test, this one does not raise the log level, so the line shows in the
  // traces but not on standard output.
  EXPECT_TRUE(out.lines_starting("[Startup] .env.local").empty());
}

TEST_F(SetupTest, TheIconImageFollowsTheMainScreensBackingScale) {
  // Without the setup hook no icon exists yet, and the test makes each one itself under the screen
  // and thread it chooses.
  ShellHarness shell({.run_setup = false});
  struct Row {
    const char* name;
    std::optional<double> scale;  // nothing: no screen at all
    bool on_main_thread;
    int want_px;
  };
  // The two odd scales are neighbouring doubles: one step below 2 still gives 64 pixels, two steps
  // give 32. The last row keeps scale 1.0, which gives 32 on the main thread, so its 64 can come
  // from nothing but the calling thread.
  const Row rows[] = {
      {"standard screen", 1.0, true, 32},
      {"Retina screen", 2.0, true, 64},
      {"the largest scale below 2", 1.9999999999999998, true, 64},
      {"just below that", 1.9999999999999996, true, 32},
      {"no screen", std::nullopt, true, 64},
      {"not on the main thread", 1.0, false, 64},
  };
  auto& screens = shell.sim().screens();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.scale) {
      auto screen = platform::sim::SimScreens::default_screen();
      screen.backing_scale = *r.scale;
      screens.set_screens({screen});
    } else {
      screens.set_screens({});
    }
    // Starts as an error, so that a create that never ran cannot pass for a success.
    common::Status created = common::Error("not_run", "not run");
    auto create = [&] { created = menubar::status_icon::create(shell.app(), nullptr); };
    if (r.on_main_thread) {
      shell.on_main(create);
    } else {
      // Called straight from the test's thread, which is not the main thread because the harness
      // runs its loop on another.
      create();
    }
    ASSERT_TRUE(created);
    std::optional<platform::StatusItemId> icon;
    {
      auto state = shell.app().state<menubar::MenubarState>();
      // The icon id is shared state, so it is copied under its mutex; the block ends the lock
      // before the checks go on.
      std::lock_guard<std::mutex> lock(state->status_icon_mutex);
      icon = state->status_icon;
    }
    ASSERT_TRUE(icon);
    auto image = shell.sim().status_bar().image_of(*icon);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width_px, r.want_px);
    EXPECT_EQ(image->height_px, r.want_px);
    EXPECT_TRUE(image->is_template);
    // Reads the size from the PNG bytes themselves, so the width recorded beside the image cannot
    // hide a picture of another size.
    auto header = menubar::status_icon::read_png(image->png);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->width, r.want_px);
    // In PNG, colour type 6 is RGB with an alpha channel.
    EXPECT_EQ(header->color_type, 6);
    // The earlier icon was released: there is only ever one.
    EXPECT_EQ(shell.sim().dump()["status_bar"]["state"]["items"].size(), 1u);
  }
}

TEST_F(SetupTest, AnImageThatDoesNotReadIsRefused) {
  const std::string good(menubar::status_icon::small_png());
  std::string flipped = good;
  // In a PNG, bytes 0 to 32 are the signature and the header chunk, and 33 to 36 the next chunk's
  // length. Byte 40 is the last letter of that chunk's type, which its checksum covers, so the
  // lengths stay right and the checksum is what fails.
  flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
  struct Row {
    const char* name;
    std::string bytes;
    std::string why;
  };
  // The closing IEND chunk takes 12 bytes. Dropping exactly those leaves whole chunks but no end;
  // dropping 20 also takes 8 bytes from the chunk before, whose stated length then runs past the
  // data.
  const Row rows[] = {
      {"one bit changed", flipped, "checksum"},
      {"cut inside the image data", good.substr(0, good.size() - 20), "longer than the file"},
      {"cut after the image data", good.substr(0, good.size() - 12), "cut short"},
      {"no signature", good.substr(1), "signature"},
      {"empty", "", "signature"},
  };
  for (const auto& r : rows) {
    auto header = menubar::status_icon::read_png(r.bytes);
    ASSERT_FALSE(header) << r.name;
    EXPECT_NE(header.error().message.find(r.why), std::string::npos) << r.name << ": " << header.error().message;
  }
}

TEST_F(SetupTest, AMenuBarThatRefusesTheIconEndsStartUpWith101) {
  // The failure is armed before the start because the hook creates the icon during it, and
  // expect_ready is false because this start ends by itself.
  ShellHarness shell(
      {.before_start = [](const testkit::TempDir&, platform::sim::SimDesktop& sim) { sim.status_bar().fail_next_create(); },
       .expect_ready = false});
  EXPECT_EQ(shell.wait_exit(10s), 101);
  // Nothing after the icon ran: no hotkey was registered.
  EXPECT_TRUE(dictation::state(shell.app()).hotkeys.attempts().empty());
  // A start without settings normally registers three shortcuts, so an empty list shows that the
  // icon comes before the hotkeys.
  EXPECT_TRUE(shell.sim().global_shortcuts().registered().empty());
}

}  // namespace
