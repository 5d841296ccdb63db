/*
 * Reports the state of each privacy permission as a row and carries out one request step for a
 * single permission id. Both paths read the live answers from the desktop and fill their gaps from
 * stored settings, because a bare yes or no cannot tell a refusal from a question never asked.
 * Hooks copied out of the overlay state decide whether Input Monitoring matters at all. A step
 * does not hand back the new status, so the rows have to be read again afterwards. Where asking
 * does not lead to a grant, several steps end in the System Settings guide.
 */
#include "overlay/permissions.h"

#include <chrono>
#include <optional>
#include <thread>

#include "common/log.h"
#include "host/app.h"
#include "host/settings.h"
#include "ipc/module.h"
#include "overlay/codes.h"
#include "overlay/permission_guide.h"
#include "overlay/placement.h"
#include "platform/time_limit.h"
#include "platform/workspace_queries.h"

namespace overlay {
namespace {

using namespace std::chrono_literals;
using automation_access::automation;
using platform::ListenEventAccess;
using platform::MicrophoneAuthorization;

constexpr auto MICROPHONE_PROMPT_WAIT = 300s;
// Tested only between rounds, so a call that waits for the user can run past it. With 250 ms
// pauses it allows about 48 rounds.
constexpr auto PROBE_DEADLINE = 12s;
constexpr auto PROBE_POLL = 250ms;

// Hands out a copy, or the empty set when the app holds no overlay state, so callers need no null
// check of their own.
PermissionHooks hooks_of(host::App& app) {
  auto held = app.state<OverlayState>();
  return held ? held->permission_hooks().get() : PermissionHooks{};
}

std::optional<int32_t> running_pid(host::App& app, const std::string& bundle_id) {
  auto running = platform::workspace_queries::running_apps(app.desktop().workspace(), bundle_id);
  if (running.empty()) return std::nullopt;
  return running.front().pid;
}

// An unreadable authorization counts as undetermined, and every value other than Authorized or
// NotDetermined reads "denied".
std::string microphone_row_status(std::optional<MicrophoneAuthorization> a) {
  if (!a || *a == MicrophoneAuthorization::NotDetermined) return "notDetermined";
  return *a == MicrophoneAuthorization::Authorized ? "granted" : "denied";
}

int os_major(host::App& app) {
  const std::string version = app.desktop().system().os_version();
  try {
    // stoi stops at the first character that is not a digit, so "14.5" gives 14. Text without a
    // leading number throws and ends as 0, which system_audio_status treats as older than 13.
    return std::stoi(version);
  } catch (const std::exception&) {
    return 0;
  }
}

void reset(host::App& app, const std::string& service) {
  app.desktop().permissions().reset(service, std::string(OWN_BUNDLE_ID));
}

// One hotkey that needs the watcher is enough. The second text of each pair is the fallback handed
// to the settings lookup, so a hotkey that was never stored is still judged.
bool tap_needed(const PermissionHooks& hooks) {
  if (!hooks.hotkey_needs_tap) return false;
  const std::pair<const char*, const char*> keys[] = {
      {"hotkey", "Option+Space"}, {"commandHotkey", "Option+Shift+Space"}, {"translateHotkey", "Control+Shift+Space"}};
  for (const auto& [key, fallback] : keys) {
    if (hooks.hotkey_needs_tap(host::stored_string(key, fallback))) return true;
  }
  return false;
}

AutomationAccess music_automation_access(host::App& app, const std::string& bundle_id) {
  return automation_access::music_automation_access(app.desktop(), automation_access::SettingsAccess::stored(),
                                                     bundle_id);
}

bool tap_healthy(const PermissionHooks& hooks) { return hooks.modifier_tap_healthy ? hooks.modifier_tap_healthy() : true; }

// Settles the Apple Events answer for one player. The question is put only while the player runs,
// so one that is closed is launched hidden first and ended again afterwards.
void probe_automation(host::App& app, const std::string& id, const std::string& bundle_id) {
  auto& perms = app.desktop().permissions();
  auto& scripting = app.desktop().scripting();
  const bool was_running = running_pid(app, bundle_id).has_value();
  if (!was_running && !perms.launch_hidden(bundle_id)) {
    open_settings_with_guide(app, "Privacy_Automation", id);
    return;
  }
  std::optional<AutomationAccess> answer;
  bool asked = false;
  const platform::TimeLimit limit(&app.desktop().clock(), PROBE_DEADLINE);
  while (!limit.passed()) {
    // Checked anew in each round, since a player just launched may take a while to appear.
    if (running_pid(app, bundle_id)) {
      // The check without a prompt comes first, so an answer already settled is taken over without
      // asking the user again.
      const AutomationAccess quiet = automation(scripting, bundle_id, false);
      if (quiet == AutomationAccess::Granted || quiet == AutomationAccess::Denied) {
        answer = quiet;
        break;
      }
      if (quiet == AutomationAccess::NotDetermined) {
        const AutomationAccess prompted = automation(scripting, bundle_id, true);
        // A prompt that brings no answer leaves the result empty, and the loop goes on until the
        // limit.
        if (prompted != AutomationAccess::NoAnswer) {
          answer = prompted;
          asked = true;
          break;
        }
      }
    }
    std::this_thread::sleep_for(limit.next_slice(PROBE_POLL));
  }
  // Also reached when the time ran out, so a player launched for the probe does not stay behind.
  // One that was already running is left open.
  if (!was_running) {
    for (const auto& a : platform::workspace_queries::running_apps(app.desktop().workspace(), bundle_id)) {
      perms.terminate(a.pid);
    }
  }
  // Without an answer nothing is remembered, and the user is sent to the settings pane instead.
  if (!answer) {
    open_settings_with_guide(app, "Privacy_Automation", id);
    return;
  }
  automation_access::remember_automation_access(automation_access::SettingsAccess::stored(), bundle_id, *answer);
  // Someone who has just refused in the prompt is not sent on to System Settings. A refusal found
  // by the quiet check showed no prompt, so there the guide opens.
  if (*answer == AutomationAccess::Denied && !asked) open_settings_with_guide(app, "Privacy_Automation", id);
}

}  // namespace

void PermissionWiring::set(PermissionHooks hooks) {
  std::lock_guard<std::mutex> lock(mu_);
  hooks_ = std::move(hooks);
}

// Returns a copy, so the callbacks run without the lock held and may take their time.
PermissionHooks PermissionWiring::get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hooks_;
}

nlohmann::ordered_json to_json(const std::vector<PlatformPermissionStatus>& rows) {
  // Starts as an explicit array, so an empty list becomes [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    out.push_back(nlohmann::ordered_json{
        {"id", r.id}, {"status", r.status}, {"required", r.required}, {"detail", r.detail}});
  }
  return out;
}

AutomationAccess request_microphone(platform::Permissions& permissions) {
  if (!permissions.microphone_authorization()) return AutomationAccess::NotDetermined;
  // The outer optional says whether an answer came in time, the inner value what it was.
  if (auto granted = permissions.request_microphone_access(MICROPHONE_PROMPT_WAIT)) {
    return *granted ? AutomationAccess::Granted : AutomationAccess::Denied;
  }
  const auto again = permissions.microphone_authorization();
  if (!again || *again == MicrophoneAuthorization::NotDetermined) return AutomationAccess::NotDetermined;
  return *again == MicrophoneAuthorization::Authorized ? AutomationAccess::Granted : AutomationAccess::Denied;
}

std::string system_audio_status(host::App& app) {
  if (os_major(app) < 13) return "unsupported";
  if (app.desktop().permissions().screen_capture_preflight()) return "granted";
  // The preflight gives only yes or no, so the stored flag separates a refusal from a question not
  // yet put.
  return host::stored_bool("systemAudioAsked", false) ? "denied" : "notDetermined";
}

std::vector<PlatformPermissionStatus> platform_permission_rows(host::App& app) {
  auto& perms = app.desktop().permissions();
  const PermissionHooks hooks = hooks_of(app);
  std::vector<PlatformPermissionStatus> rows;

  rows.push_back({"microphone", microphone_row_status(perms.microphone_authorization()), true, ""});

  std::string ax = "granted";
  if (!app.desktop().accessibility().is_process_trusted()) {
    ax = host::stored_bool("accessibilityPromptShown", false) ? "denied" : "notDetermined";
  }
  rows.push_back({"accessibility", ax, true, ""});

  if (tap_needed(hooks)) {
    // Asked once and kept for the whole switch, because the hook may restart the watcher.
    const bool healthy = tap_healthy(hooks);
    switch (perms.listen_event_access()) {
      case ListenEventAccess::Granted:
        // Access is granted but the watcher does not run: the row asks for a relaunch, the step
        // that advance_macos_permission then takes.
        rows.push_back({"inputMonitoring", healthy ? "granted" : "relaunchRequired", true, ""});
        break;
      case ListenEventAccess::Denied:
        // While the watcher works, a refusal reported by the system is left out, as nothing is
        // missing for the user.
        if (!healthy) rows.push_back({"inputMonitoring", "denied", true, ""});
        break;
      case ListenEventAccess::Unknown:
        if (!healthy) rows.push_back({"inputMonitoring", "notDetermined", true, ""});
        break;
    }
  }

  const std::string audio = system_audio_status(app);
  // "notDetermined" and "unsupported" give no row, so system audio shows up only once it was
  // granted or asked for.
  if (audio == "granted" || audio == "denied") rows.push_back({"systemAudio", audio, false, ""});

  // The players are controlled only for muting music, so their rows depend on that setting and on
  // the player being installed.
  if (host::stored_bool("muteMusic", false)) {
    const std::pair<const char*, std::string_view> players[] = {{"automationAppleMusic", MUSIC_BUNDLE_ID},
                                                                {"automationSpotify", SPOTIFY_BUNDLE_ID}};
    for (const auto& [id, bundle] : players) {
      const std::string bundle_id(bundle);
      if (!perms.application_installed(bundle_id)) continue;
      rows.push_back({id, std::string(to_string(music_automation_access(app, bundle_id))), false, ""});
    }
  }
  return rows;
}

common::Status advance_macos_permission(host::App& app, const std::string& id) {
  auto& perms = app.desktop().permissions();
  if (id == "microphone") {
    const auto now = perms.microphone_authorization();
    // The first request only shows the prompt. Its result is dropped, so a refusal here opens no
    // guide; the next press takes the branch below.
    if (!now || *now == MicrophoneAuthorization::NotDetermined) {
      (void)request_microphone(perms);
    } else if (*now != MicrophoneAuthorization::Authorized) {
      // The old refusal is cleared before asking again. If that still brings no grant, the guide
      // opens.
      reset(app, "Microphone");
      if (request_microphone(perms) != AutomationAccess::Granted) {
        open_settings_with_guide(app, "Privacy_Microphone", id);
      }
    }
    return common::ok_status();
  }
  if (id == "accessibility") {
    if (app.desktop().accessibility().is_process_trusted()) return common::ok_status();
    // The first press sets the flag and prompts. Later presses, still without trust, clear the old
    // entry before prompting again.
    if (host::stored_bool("accessibilityPromptShown", false)) {
      reset(app, "Accessibility");
    } else {
      (void)host::store_value("accessibilityPromptShown", true);
    }
    perms.prompt_accessibility();
    return common::ok_status();
  }
  if (id == "systemAudio") {
    const std::string status = system_audio_status(app);
    const bool supported = os_major(app) >= 13;
    // "granted" and "unsupported" match neither branch and do nothing.
    if (status == "notDetermined") {
      (void)host::store_value("systemAudioAsked", true);
      if (supported) perms.request_screen_capture();
    } else if (status == "denied") {
      reset(app, "ScreenCapture");
      reset(app, "AudioCapture");
      if (supported) perms.request_screen_capture();
    }
    return common::ok_status();
  }
  if (id == "inputMonitoring") {
    switch (perms.listen_event_access()) {
      case ListenEventAccess::Denied:
        reset(app, "ListenEvent");
        perms.request_listen_event_access();
        break;
      case ListenEventAccess::Unknown:
        perms.request_listen_event_access();
        break;
      case ListenEventAccess::Granted: {
        const PermissionHooks hooks = hooks_of(app);
        if (tap_healthy(hooks)) break;
        // A relaunch ends this process: never in the middle of someone's work.
        if (hooks.work_in_progress ? hooks.work_in_progress() : ipc::busy(app)) {
          // Returned before anything is relaunched, so the running work goes on and the user can
          // press again later.
          return common::Error(codes::BUSY, std::string(BUSY_REFUSAL));
        }
        common::log_err("Permissions", "Relaunching to pick up Input Monitoring");
        // Has to come before exit, which ends this process.
        perms.relaunch();
        app.exit(0);
        break;
      }
    }
    return common::ok_status();
  }
  const std::pair<const char*, std::string_view> players[] = {{"automationAppleMusic", MUSIC_BUNDLE_ID},
                                                              {"automationSpotify", SPOTIFY_BUNDLE_ID}};
  // An id that matches no player falls through to the ok status below.
  for (const auto& [player_id, bundle] : players) {
    if (id != player_id) continue;
    const std::string bundle_id(bundle);
    switch (music_automation_access(app, bundle_id)) {
      case AutomationAccess::Granted: break;
      case AutomationAccess::Denied: open_settings_with_guide(app, "Privacy_Automation", id); break;
      case AutomationAccess::NotDetermined:
      // A missing answer is treated like an open question: the probe launches the player if needed
      // and asks.
      case AutomationAccess::NoAnswer: probe_automation(app, id, bundle_id); break;
    }
  }
  return common::ok_status();
}

}  // namespace overlay
