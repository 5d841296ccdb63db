// The permission rows and one request step each, as the Permissions page and
// the guide page reach them over the bridge, against the simulated desktop's
// permission matrix and its scripting facility's automation answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "host/test_control.h"
#include "host/settings.h"
#include "host/window.h"
#include "overlay/permissions.h"
#include "overlay/placement.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::ListenEventAccess;
using platform::MicrophoneAuthorization;
using platform::RunningApplication;

constexpr const char* MIC_PANE = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr const char* AUTOMATION_PANE = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// Runs the application against a simulated desktop and talks to it through the "main" page. Tests
// set the desktop's state, invoke a command, then compare the returned rows with the system calls
// that new_calls() reports.
class PermissionsPage : public ::testing::Test {
 protected:
  void SetUp() override { start(nullptr); }

  // (Re)starts the application on a laptop's screen, its time from `clock`
  // (nothing: real time).
  void start(std::shared_ptr<platform::Clock> clock) {
    // The page client goes before the application it is connected to; the new pair is then built
    // in the opposite order.
    main_.reset();
    shell_.reset();
    platform::Screen laptop;
    laptop.frame = {0, 0, 1440, 900};
    laptop.visible_frame = {0, 25, 1440, 875};
    // The screen is set before the application starts, so the guide's positions can be worked out
    // from 1440 by 900.
    shelltest::HarnessOptions options{.before_start = [laptop](const testkit::TempDir&, platform::sim::SimDesktop& sim) {
      sim.screens().set_screens({laptop});
    }};
    // Without a clock the desktop is left unset and the harness uses its own.
    if (clock) options.desktop = testkit::sim_desktop(std::move(clock));
    shell_ = std::make_unique<shelltest::ShellHarness>(options);
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
  }

  platform::sim::SimPermissions& perms() { return shell_->sim().permissions(); }
  platform::sim::SimScripting& scripting() { return shell_->sim().scripting(); }

  // Folds three outcomes into one value: the text "no answer" after 20 s, the data of a successful
  // reply, or an object with just "error". A test can thus compare a failure the same way as a
  // result.
  json invoke(const std::string& cmd, const json& args = json::object()) {
    auto reply = main_->invoke(cmd, args, 20s);
    if (!reply) return "no answer";
    return (*reply)["ok"].get<bool>() ? (*reply)["data"] : json{{"error", (*reply)["error"]}};
  }

  // The permission and scripting facilities' calls since the last look, in
  // the order they were made, as short texts.
  std::vector<std::string> new_calls() {
    // One merged log of both facilities, since tests check for instance that a player is launched
    // before it is asked.
    auto all = shell_->sim().calls_in_order({"permissions", "scripting"});
    std::vector<std::string> out;
    for (size_t i = seen_; i < all.size(); ++i) {
      const auto& c = all[i];
      std::string text = c["call"].get<std::string>();
      if (c.contains("argv")) {
        // A call that ran a program is shown as its command line, with the call's own name
        // dropped: "/usr/bin/open -g -j -b com.apple.Music".
        text = "";
        for (const auto& a : c["argv"]) text += (text.empty() ? "" : " ") + a.get<std::string>();
      } else if (c["call"] == "automation_permission") {
        // Gives for example "automation_permission quiet -1744": whether the user could be
        // prompted, then the code returned.
        text += std::string(c["ask"].get<bool>() ? " ask " : " quiet ") + std::to_string(c["code"].get<int>());
      }
      out.push_back(text);
    }
    // Moves the mark to the end of the log. Tests call this once and discard the result to leave
    // setup calls out of the next comparison.
    seen_ = all.size();
    return out;
  }

  // Keeps id and status in row order and drops the other members, so a missing, extra or misplaced
  // row shows up as a difference.
  static std::vector<std::pair<std::string, std::string>> statuses(const json& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) out.emplace_back(r["id"], r["status"]);
    return out;
  }

  // Reads the hooks, replaces one and writes the set back, so the other hooks stay as the
  // application wired them.
  void set_tap_health(bool healthy) {
    auto& wiring = overlay::state(shell_->app()).permission_hooks();
    auto hooks = wiring.get();
    hooks.modifier_tap_healthy = [healthy] { return healthy; };
    wiring.set(hooks);
  }

  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> main_;
  // How many entries of the call log new_calls() has already returned.
  size_t seen_ = 0;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

// Each row names only what differs from the defaults below, and `want` lists the complete set of
// rows, so a permission that should be hidden fails the comparison when it appears.
TEST_F(PermissionsPage, RowsFollowTheStateMatrix) {
  struct Row {
    const char* name;
    std::optional<MicrophoneAuthorization> mic = MicrophoneAuthorization::NotDetermined;
    bool trusted = true;
    // Decides how an untrusted application reads: "notDetermined" before the prompt was shown,
    // "denied" after it.
    bool prompt_shown = false;
    const char* hotkey = "Option+Space";
    // Matters only for hotkeys with a sided modifier. Granted reads as "granted" with a working
    // watcher and as "relaunchRequired" without one; a refusal is hidden while the watcher works.
    ListenEventAccess listen = ListenEventAccess::Unknown;
    bool tap_healthy = true;
    platform::SystemAudioStatus audio = platform::SystemAudioStatus::NotDetermined;
    // Turns an undecided system audio status into "denied". With neither a decision nor a question
    // on record the row is left out.
    bool audio_asked = false;
    bool mute_music = false;
    bool spotify_installed = false;
    // The remembered answer for Music. It is what the row shows in this table, because Music is
    // installed but not running.
    const char* music_cache = "";
    Rows want;
  } rows[] = {
      // Installing is for good in the simulation: rows with Spotify come last.
      {.name = "defaults", .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "no_audio_capture_at_all", .mic = std::nullopt,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "refused_and_untrusted_before_asking", .mic = MicrophoneAuthorization::Restricted, .trusted = false,
       .want = {{"microphone", "denied"}, {"accessibility", "notDetermined"}}},
      {.name = "untrusted_after_the_prompt", .mic = MicrophoneAuthorization::Authorized, .trusted = false,
       .prompt_shown = true, .want = {{"microphone", "granted"}, {"accessibility", "denied"}}},
      {.name = "modifier_only_hotkey_allowed_and_running", .hotkey = "OptionRight", .listen = ListenEventAccess::Granted,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"inputMonitoring", "granted"}}},
      {.name = "sided_hotkey_allowed_but_no_watcher", .hotkey = "OptionRight+Space", .listen = ListenEventAccess::Granted,
       .tap_healthy = false,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"inputMonitoring", "relaunchRequired"}}},
      {.name = "refused_while_the_watcher_runs_hides_the_row", .hotkey = "OptionRight",
       .listen = ListenEventAccess::Denied, .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "refused_without_watcher", .hotkey = "OptionRight", .listen = ListenEventAccess::Denied,
       .tap_healthy = false,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"inputMonitoring", "denied"}}},
      {.name = "never_asked_without_watcher", .hotkey = "OptionRight", .tap_healthy = false,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"inputMonitoring", "notDetermined"}}},
      {.name = "plain_hotkeys_need_no_watcher", .listen = ListenEventAccess::Denied, .tap_healthy = false,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "system_audio_refused_after_asking", .audio_asked = true,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"systemAudio", "denied"}}},
      {.name = "system_audio_allowed", .audio = platform::SystemAudioStatus::Granted, .audio_asked = true,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"systemAudio", "granted"}}},
      {.name = "system_audio_refused_by_the_desktop", .audio = platform::SystemAudioStatus::Denied,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"systemAudio", "denied"}}},
      {.name = "system_audio_without_a_monitor", .audio = platform::SystemAudioStatus::Unsupported, .audio_asked = true,
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "music_rows_only_with_mute_music",
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}}},
      {.name = "spotify_not_installed", .mute_music = true, .music_cache = "granted",
       .want = {{"microphone", "notDetermined"}, {"accessibility", "granted"}, {"automationAppleMusic", "granted"}}},
      {.name = "installed_players_from_the_cache", .mute_music = true, .spotify_installed = true,
       .music_cache = "denied",
       .want = {{"microphone", "notDetermined"},
                {"accessibility", "granted"},
                {"automationAppleMusic", "denied"},
                {"automationSpotify", "notDetermined"}}},
  };
  // Installed for the whole table, so in the rows without Music's permission it is the muteMusic
  // setting that hides it.
  perms().install("com.apple.Music", "Music");
  for (const auto& row : rows) {
    // Each pass writes nearly the whole state again, because the application keeps running and
    // would otherwise carry values over from the row before.
    perms().set_microphone(row.mic);
    shell_->sim().accessibility().set_trusted(row.trusted);
    perms().set_listen_event(row.listen);
    shell_->sim().system_audio().set_status(row.audio);
    if (row.spotify_installed) perms().install("com.spotify.client", "Spotify");
    set_tap_health(row.tap_healthy);
    (void)host::store_value("accessibilityPromptShown", row.prompt_shown);
    (void)host::store_value("hotkey", row.hotkey);
    (void)host::store_value("systemAudioAsked", row.audio_asked);
    (void)host::store_value("muteMusic", row.mute_music);
    (void)host::store_value("automationAccess.com.apple.Music", row.music_cache);
    EXPECT_EQ(statuses(invoke("get_platform_permissions_status")), row.want) << row.name;
  }
}

// Checks the text as sent, since parsing it could lose the order of the members.
TEST_F(PermissionsPage, RowsCarryTheirKeysInOrderAndOnlyTheThreeCoreOnesAreRequired) {
  shell_->sim().system_audio().set_status(platform::SystemAudioStatus::Granted);
  (void)host::store_value("hotkey", "OptionRight");
  perms().set_listen_event(ListenEventAccess::Granted);
  auto text = main_->invoke_text("get_platform_permissions_status");
  ASSERT_TRUE(text);
  // Searches inside the reply instead of comparing it whole, as the array arrives wrapped in an
  // envelope. The opening and closing brackets are part of the text, so a fifth row would still
  // fail.
  EXPECT_NE(text->find(R"([{"id":"microphone","status":"notDetermined","required":true,"detail":""},)"
                       R"({"id":"accessibility","status":"granted","required":true,"detail":""},)"
                       R"({"id":"inputMonitoring","status":"granted","required":true,"detail":""},)"
                       R"({"id":"systemAudio","status":"granted","required":false,"detail":""}])"),
            std::string::npos)
      << *text;
}

// Walks the request through the possible decisions. An undecided microphone is prompted for; a
// refused one is reset first, because the prompt is wanted again, and the pane follows if the new
// prompt does not end in a grant.
TEST_F(PermissionsPage, MicrophoneStepsByItsStandingDecision) {
  struct Row {
    const char* name;
    std::optional<MicrophoneAuthorization> before;
    // What the simulated user answers to the prompt; empty means the prompt stays unanswered. For
    // the allowed microphone it is false, so a needless prompt would show up as a changed row.
    std::optional<bool> answer;
    std::vector<std::string> calls;
    const char* row_after;
  } rows[] = {
      {"never_asked_prompts", MicrophoneAuthorization::NotDetermined, true, {"request_microphone"}, "granted"},
      {"allowed_does_nothing", MicrophoneAuthorization::Authorized, false, {}, "granted"},
      {"refused_then_allowed_on_the_new_prompt", MicrophoneAuthorization::Denied, true,
       {"/usr/bin/tccutil reset Microphone com.tenwick.sorvane", "request_microphone"}, "granted"},
      {"refused_again_opens_the_pane", MicrophoneAuthorization::Denied, false,
       {"/usr/bin/tccutil reset Microphone com.tenwick.sorvane", "request_microphone", std::string("/usr/bin/open ") + MIC_PANE},
       "denied"},
      {"restricted_and_unanswered_opens_the_pane", MicrophoneAuthorization::Restricted, std::nullopt,
       {"/usr/bin/tccutil reset Microphone com.tenwick.sorvane", "request_microphone", std::string("/usr/bin/open ") + MIC_PANE},
       "notDetermined"},
      {"no_audio_capture_asks_nothing", std::nullopt, true, {}, "notDetermined"},
  };
  // The guide goes straight to its fallback, and System Settings runs: the
  // pane is opened once per step.
  shell_->sim().accessibility().set_trusted(false);
  // Process 900 counts as System Settings, which keeps the delayed second opening of the pane out
  // of the expected calls.
  shell_->sim().workspace().set_running({platform::sim::SimWorkspace::default_application(),
                                         RunningApplication{"System Settings", "com.apple.systempreferences", 900}});
  for (const auto& row : rows) {
    perms().set_microphone(row.before);
    perms().set_microphone_answer(row.answer);
    (void)new_calls();
    auto rows_after = invoke("request_platform_permission", {{"permissionId", "microphone"}});
    EXPECT_EQ(new_calls(), row.calls) << row.name;
    // A failed invoke gives a text or an object, and the index below needs an array; the dump
    // shows the error instead.
    ASSERT_TRUE(rows_after.is_array()) << row.name << ": " << rows_after.dump();
    EXPECT_EQ(rows_after[0]["status"], row.row_after) << row.name;
  }
}

// Follows one refusal from the request to the guide's window, its address and its glass, then
// closes the guide and checks that "main" returns.
TEST_F(PermissionsPage, ARefusedMicrophoneOpensThePaneWithTheGuideBesideSystemSettings) {
  shell_->sim().workspace().set_running(
      {platform::sim::SimWorkspace::default_application(), RunningApplication{"System Settings", "com.apple.systempreferences", 900}});
  // The lookup goes from process 900 to its focused window and from there to position and size, so
  // the id here has to match the running application's.
  shell_->sim().accessibility().set_application(900, {{{"AXFocusedWindow", platform::AXElement{"privacy"}}}});
  shell_->sim().accessibility().set_element(
      "privacy", {{{"AXPosition", platform::AXPoint{100, 30}}, {"AXSize", platform::AXSize{900, 600}}}});
  perms().set_microphone(MicrophoneAuthorization::Denied);
  perms().set_microphone_answer(false);
  // Has to exist before the request, because the host prints the window's address while it is
  // being created.
  shelltest::CapturedStdout out;

  invoke("request_platform_permission", {{"permissionId", "microphone"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"/usr/bin/tccutil reset Microphone com.tenwick.sorvane",
                                                   "request_microphone", std::string("/usr/bin/open ") + MIC_PANE}));
  // The guide is built on the main thread: its window, then its glass.
  ASSERT_TRUE(testkit::eventually([&] {
    // Waits for the glass as well as the window: the reply to the request can arrive before either
    // is there, and the glass is added last.
    return host::get_window("permission-guide").has_value() &&
           !shell_->sim().visual_effects().effect_views("permission-guide").empty();
  }));
  auto guide = host::get_window("permission-guide")->snapshot();
  ASSERT_TRUE(guide);
  // The window at (100, 30) of 900 by 600 gives 100 + 900 + 14 = 1014 and 30 + 52 = 82.
  EXPECT_EQ(guide->position, (host::Point{1014, 82}));
  EXPECT_EQ(guide->size, (host::Size{320, 244}));
  EXPECT_EQ(guide->definition.url, "index.html#microphone");
  // The guide must not take the keyboard from System Settings, where the user is about to act.
  EXPECT_FALSE(guide->focused);
  // Its page learns which permission it guides from the address.
  bool addressed = false;
  for (const auto& line : out.lines_starting("[Host] window \"permission-guide\" at http://127.0.0.1:")) {
    // "#microphone" has 11 characters; the length test keeps the subtraction from wrapping around
    // on a shorter line.
    addressed = addressed || (line.size() > 11 && line.compare(line.size() - 11, 11, "#microphone") == 0);
  }
  EXPECT_TRUE(addressed);
  // So do the addresses the test-control channel hands out.
  const auto ends_with_fragment = [](const nlohmann::json& url) {
    return url.is_string() && url.get<std::string>().ends_with("#microphone");
  };
  bool in_state = false;
  const auto state = shell_->app().state_dump();
  for (const auto& w : state["windows"]) {
    if (w["label"] == "permission-guide") in_state = ends_with_fragment(w["url"]);
  }
  EXPECT_TRUE(in_state);
  // Asks for an address anew, which has to carry the fragment just as the one in the state dump
  // does.
  auto fresh = host::handle_test_control(shell_->app(), "POST", "/__test/page-url", R"({"label":"permission-guide"})");
  EXPECT_TRUE(ends_with_fragment(nlohmann::json::parse(fresh.body)["url"])) << fresh.body;
  auto glass = shell_->sim().visual_effects().effect_views("permission-guide");
  ASSERT_EQ(glass.size(), 1u);
  EXPECT_EQ(glass[0].material, 6);
  EXPECT_EQ(glass[0].corner_radius, 14);
  EXPECT_EQ(invoke("system_settings_open"), true);

  // Asking again replaces the guide; closing it with a return brings "main" back.
  ASSERT_TRUE(host::get_window("main")->minimize());
  // A null result proves success here, since a failure would come back as a text or an error
  // object. "main" was minimized first so that bringing it back can be seen.
  EXPECT_TRUE(invoke("close_permission_guide", {{"returnToSorvane", true}}).is_null());
  // The window changes have to finish before the snapshots are read.
  shell_->settle();
  EXPECT_FALSE(host::get_window("permission-guide"));
  auto main = host::get_window("main")->snapshot();
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  // With process 900 gone from the list the same question has to turn to false, so the answer is
  // not remembered from before.
  shell_->sim().workspace().set_running({platform::sim::SimWorkspace::default_application()});
  EXPECT_EQ(invoke("system_settings_open"), false);
}

// Covers the two things that differ when System Settings is not running: the pane is opened a
// second time after a delay, and the guide has no window to stand beside.
TEST_F(PermissionsPage, WithoutSystemSettingsRunningThePaneOpensTwiceAndTheGuideFallsBack) {
  auto clock = std::make_shared<testkit::ManualClock>();
  // Replaces the application from SetUp with one on the manual clock. The macro is needed because
  // a failed ASSERT inside start() leaves only start(), not this test.
  ASSERT_NO_FATAL_FAILURE(start(clock));
  shell_->sim().accessibility().set_trusted(false);
  perms().set_microphone(MicrophoneAuthorization::Denied);
  perms().set_microphone_answer(false);
  invoke("request_platform_permission", {{"permissionId", "microphone"}});
  ASSERT_TRUE(testkit::eventually([] { return host::get_window("permission-guide").has_value(); }));
  // The fallback for a screen of 1440 by 900: 720 + 370 = 1090 and 450 - 202 = 248, taken from the
  // full frame, not the visible one.
  EXPECT_EQ(host::get_window("permission-guide")->snapshot()->position, (host::Point{1090, 248}));
  const auto panes = [&] {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. The count covers the whole log, so it
    // does not move the mark new_calls() keeps.
    for (const auto& c : shell_->sim().calls("permissions")) n += c["call"] == "open_pane";
    return n;
  };
  // Opened again 1.2 s later on the App's clock, as System Settings may have
  // dropped the pane it was launched with.
  EXPECT_EQ(panes(), 1u);
  // 1199 ms is one short of the delay; the next millisecond completes the 1.2 s.
  clock->advance(1199ms);
  EXPECT_EQ(panes(), 1u);
  clock->advance(1ms);
  EXPECT_EQ(panes(), 2u);
}

// The stored mark that the prompt was shown separates the two steps. The first request only
// prompts; the second finds the mark and clears the old decision before prompting again.
TEST_F(PermissionsPage, AccessibilityPromptsFirstAndResetsAfter) {
  shell_->sim().accessibility().set_trusted(false);
  (void)new_calls();
  auto first = invoke("request_platform_permission", {{"permissionId", "accessibility"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"prompt_accessibility"}));
  // Index 1 is the accessibility row. It reads "denied" at once, since the prompt has now been
  // shown and the application is still untrusted.
  EXPECT_EQ(first[1]["status"], "denied");
  invoke("request_platform_permission", {{"permissionId", "accessibility"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"/usr/bin/tccutil reset Accessibility com.tenwick.sorvane",
                                                   "prompt_accessibility"}));
  // Once trusted, the request must leave the decision alone; a reset here would take away a
  // permission the user has given.
  shell_->sim().accessibility().set_trusted(true);
  invoke("request_platform_permission", {{"permissionId", "accessibility"}});
  EXPECT_TRUE(new_calls().empty());
}

// The first request stores that the question was asked. From then on the undecided status reads as
// a refusal, so the second request resets before asking.
TEST_F(PermissionsPage, SystemAudioIsAskedOnceThenReset) {
  (void)new_calls();
  auto first = invoke("request_platform_permission", {{"permissionId", "systemAudio"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"request_screen_capture"}));
  EXPECT_EQ(statuses(first).back(), (std::pair<std::string, std::string>{"systemAudio", "denied"}));
  invoke("request_platform_permission", {{"permissionId", "systemAudio"}});
  // Two separate decisions are cleared, for screen and for audio capture, before the one request
  // is made again.
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"/usr/bin/tccutil reset ScreenCapture com.tenwick.sorvane",
                                                   "/usr/bin/tccutil reset AudioCapture com.tenwick.sorvane",
                                                   "request_screen_capture"}));
}

// Music has to run to be asked, so the request launches it in the background, checks quietly, asks
// the user, and quits it because it was not running before.
TEST_F(PermissionsPage, MusicNeverAskedIsLaunchedHiddenAskedOnceRememberedAndQuitAgain) {
  perms().install("com.apple.Music", "Music");
  // The first code answers until the user is asked, the second from the question on: -1744 for the
  // quiet check, then 0.
  scripting().set_automation("com.apple.Music", platform::automation_code::WOULD_REQUIRE_CONSENT,
                             platform::automation_code::GRANTED);
  (void)host::store_value("muteMusic", true);
  (void)new_calls();
  auto rows = invoke("request_platform_permission", {{"permissionId", "automationAppleMusic"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"/usr/bin/open -g -j -b com.apple.Music",
                                                   "automation_permission quiet -1744", "automation_permission ask 0",
                                                   "terminate"}));
  EXPECT_EQ(host::stored_string("automationAccess.com.apple.Music", ""), "granted");
  EXPECT_EQ(statuses(rows).back(), (std::pair<std::string, std::string>{"automationAppleMusic", "granted"}));
  // The terminate call above must also have had its effect, leaving no Music behind that the user
  // did not open.
  for (const auto& a : shell_->sim().workspace().running_applications()) EXPECT_NE(a.bundle_id, "com.apple.Music");
}

TEST_F(PermissionsPage, MusicThatRunsAndWasRefusedGetsThePane) {
  // The guide then takes its fallback place at once instead of looking for
  // the System Settings window for seconds; the pane is what is checked here.
  shell_->sim().accessibility().set_trusted(false);
  perms().install("com.apple.Music", "Music");
  scripting().set_automation("com.apple.Music", platform::automation_code::NOT_PERMITTED);
  shell_->sim().workspace().set_running(
      {platform::sim::SimWorkspace::default_application(), RunningApplication{"Music", "com.apple.Music", 640}});
  (void)new_calls();
  // A running player is neither launched nor quit, and after a refusal the user is not asked
  // again: the quiet check alone leads to the pane.
  invoke("request_platform_permission", {{"permissionId", "automationAppleMusic"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"automation_permission quiet -1743",
                                                   std::string("/usr/bin/open ") + AUTOMATION_PANE}));
  EXPECT_EQ(host::stored_string("automationAccess.com.apple.Music", ""), "denied");
}

// While the player runs, reading the status queries the facility instead of trusting the
// remembered answer, and updates that answer for the time when the player is closed.
TEST_F(PermissionsPage, PlayerRowsFollowTheScriptingFacilityWhileThePlayerRuns) {
  struct Row {
    const char* name;
    int code;          // what the scripting facility answers
    const char* cached;
    // One expected value serves both checks. In the first three rows it differs from `cached`, so
    // leaving the old value in place fails; in the last the old value has to survive.
    const char* want;  // the row, and what is remembered afterwards
  } rows[] = {
      {"granted_over_a_remembered_refusal", platform::automation_code::GRANTED, "denied", "granted"},
      {"refused_over_a_remembered_grant", platform::automation_code::NOT_PERMITTED, "granted", "denied"},
      {"not_asked_yet", platform::automation_code::WOULD_REQUIRE_CONSENT, "granted", "notDetermined"},
      {"no_answer_keeps_the_remembered_one", -9999, "denied", "denied"},
  };
  perms().install("com.apple.Music", "Music");
  shell_->sim().workspace().set_running(
      {platform::sim::SimWorkspace::default_application(), RunningApplication{"Music", "com.apple.Music", 640}});
  (void)host::store_value("muteMusic", true);
  for (const auto& row : rows) {
    scripting().set_automation("com.apple.Music", row.code);
    (void)host::store_value("automationAccess.com.apple.Music", row.cached);
    (void)new_calls();
    EXPECT_EQ(statuses(invoke("get_platform_permissions_status")).back(),
              (std::pair<std::string, std::string>{"automationAppleMusic", row.want}))
        << row.name;
    EXPECT_EQ(host::stored_string("automationAccess.com.apple.Music", ""), row.want) << row.name;
    // Exactly one quiet check per read: showing the page must not bring up a prompt.
    EXPECT_EQ(new_calls(), (std::vector<std::string>{"automation_permission quiet " + std::to_string(row.code)}))
        << row.name;
  }
}

// A player that never answers: the probe keeps asking until its 12 s have
// run on the App's clock, then quits the player it launched and opens the pane.
TEST(PermissionProbe, APlayerThatNeverAnswersIsGivenUpOnTheAppsClock) {
  auto clock = std::make_shared<testkit::ManualClock>();
  auto desktop = testkit::sim_desktop(clock);
  auto& sim = testkit::sim(*desktop);
  sim.permissions().install("com.apple.Music", "Music");
  // This code reads as no answer, not as a refusal, so the probe has reason to keep trying.
  sim.scripting().set_automation("com.apple.Music", -600);  // no answer, every time
  sim.accessibility().set_trusted(false);  // the guide takes its fallback place without looking for the window
  shelltest::ShellHarness shell({.desktop = desktop});
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  // Returns the complete log each time it is called, because the test looks at it repeatedly while
  // the request is still running.
  const auto calls = [&] {
    std::vector<std::string> out;
    for (const auto& c : sim.calls_in_order({"permissions", "scripting"})) {
      std::string text = c["call"].get<std::string>();
      if (c.contains("argv")) {
        text = "";
        for (const auto& a : c["argv"]) text += (text.empty() ? "" : " ") + a.get<std::string>();
      }
      out.push_back(text);
    }
    return out;
  };
  // The request blocks until the probe ends, so it runs on its own thread while this one moves the
  // clock. The future is declared after `main`, so on an early return it is destroyed first and
  // waits for the thread that uses `main`.
  auto reply = std::async(std::launch::async, [&] {
    return main->invoke("request_platform_permission", {{"permissionId", "automationAppleMusic"}}, 60s);
  });
  // The probe is polling once it has asked the player.
  const auto asked = [&] { return std::ranges::count(calls(), "automation_permission") > 0; };
  // Uses real time, as the manual clock stands still until it is advanced below; after 20 s the
  // loop gives up and the assertion reports it.
  for (const auto until = std::chrono::steady_clock::now() + 20s; !asked() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(asked());
  // Advanced only after the first question: a probe that started later would count its 12 s from
  // the advanced time and not reach the end.
  clock->advance(13s);
  // Well within the 12 s the probe would otherwise poll in real time.
  ASSERT_EQ(reply.wait_for(8s), std::future_status::ready);
  const auto answer = reply.get();
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["ok"].get<bool>());
  // The pane may open a second time later (System Settings was not running).
  const auto all = calls();
  const auto quit = std::ranges::find(all, "terminate");
  // Both checks come before the iterator is read, since a missing "terminate", or one with nothing
  // after it, would mean reading past the end.
  ASSERT_NE(quit, all.end());
  ASSERT_NE(quit + 1, all.end());
  EXPECT_EQ(*(quit + 1), std::string("/usr/bin/open ") + AUTOMATION_PANE);
}

// The failed launch is recorded as a call, but no automation question follows it, since there is
// no player to put it to.
TEST_F(PermissionsPage, AMusicLaunchThatFailsGoesToThePane) {
  shell_->sim().accessibility().set_trusted(false);  // the guide's fallback place, at once
  perms().install("com.spotify.client", "Spotify");
  perms().set_launch_fails(true);
  (void)new_calls();
  invoke("request_platform_permission", {{"permissionId", "automationSpotify"}});
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"/usr/bin/open -g -j -b com.spotify.client",
                                                   std::string("/usr/bin/open ") + AUTOMATION_PANE}));
  // The fallback text comes back, which shows that nothing was stored: a failed launch says
  // nothing about the user's decision.
  EXPECT_EQ(host::stored_string("automationAccess.com.spotify.client", "none"), "none");
}

// Access is granted but the watcher does not work, the case shown as "relaunchRequired", so the
// request restarts the application unless work would be lost.
TEST_F(PermissionsPage, InputMonitoringRelaunchWaitsForWorkInProgress) {
  (void)host::store_value("hotkey", "OptionRight");
  perms().set_listen_event(ListenEventAccess::Granted);
  set_tap_health(false);
  auto& wiring = overlay::state(shell_->app()).permission_hooks();
  // Read after set_tap_health(false), so writing this copy back keeps the unhealthy watcher in
  // both halves of the test.
  auto hooks = wiring.get();
  hooks.work_in_progress = [] { return true; };
  wiring.set(hooks);
  EXPECT_EQ(invoke("request_platform_permission", {{"permissionId", "inputMonitoring"}}),
            (json{{"error", "Finish dictating, recording or importing first."}}));
  // The refusal has to come before the restart, not just along with it.
  EXPECT_EQ(perms().relaunches(), 0u);

  hooks.work_in_progress = [] { return false; };
  wiring.set(hooks);
  // Sent without waiting for a reply, because the application exits while handling it; the exit
  // code is awaited instead.
  main_->send_invoke("request_platform_permission", {{"permissionId", "inputMonitoring"}});
  EXPECT_EQ(shell_->wait_exit(10s), 0);
  EXPECT_EQ(perms().relaunches(), 1u);
}

// Undecided access is asked for directly, while a refusal is reset first, in the same order as for
// the microphone and accessibility.
TEST_F(PermissionsPage, InputMonitoringAsksAndResetsARefusal) {
  struct Row {
    ListenEventAccess before;
    std::vector<std::string> calls;
  } rows[] = {
      {ListenEventAccess::Unknown, {"request_listen_event"}},
      {ListenEventAccess::Denied, {"/usr/bin/tccutil reset ListenEvent com.tenwick.sorvane", "request_listen_event"}},
      {ListenEventAccess::Granted, {}},  // the watcher runs: nothing to do
  };
  for (const auto& row : rows) {
    // Sets the decision afresh, so what the previous row's request did to it has no influence.
    perms().set_listen_event(row.before);
    (void)new_calls();
    invoke("request_platform_permission", {{"permissionId", "inputMonitoring"}});
    EXPECT_EQ(new_calls(), row.calls) << platform::to_string(row.before);
  }
}

// An unknown id is not an error: the reply is the unchanged rows, and with no player installed
// neither command leaves a call in the log.
TEST_F(PermissionsPage, AnUnknownIdChangesNothing) {
  (void)new_calls();
  auto before = invoke("get_platform_permissions_status");
  EXPECT_EQ(invoke("request_platform_permission", {{"permissionId", "camera"}}), before);
  EXPECT_TRUE(new_calls().empty());
}

}  // namespace
