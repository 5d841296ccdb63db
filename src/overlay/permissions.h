// The privacy permissions the program needs, as rows for the Permissions
// section and the setup screen, and one step of asking for one when the user
// presses a row's button: the system prompt, a reset of a stale refusal, a
// relaunch, an Apple Events probe, or the matching System Settings pane with
// the floating guide (overlay/permission_guide.h). The Apple Events rows read
// the desktop's scripting facility through overlay/automation_access.h.
//
//   auto rows = overlay::platform_permission_rows(app);          // in the fixed order, absent rows left out
//   auto st = overlay::advance_macos_permission(app, "microphone");
//   // st fails only when a relaunch would cut work in progress
//
// Everything here may block for minutes (a prompt waits for the user): call
// it from the blocking pool. The rows never fail. Settings read here go
// through the settings store; "accessibilityPromptShown" and
// "systemAudioAsked" only ever turn true, and the Apple Events answers are
// kept under "automationAccess.<bundle id>".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/automation_access.h"
#include "platform/permissions.h"

namespace host {
class App;
}

namespace overlay {

// The program's bundle identifier, as the privacy database knows it.
inline constexpr std::string_view OWN_BUNDLE_ID = "com.tenwick.sorvane";
inline constexpr std::string_view MUSIC_BUNDLE_ID = "com.apple.Music";
inline constexpr std::string_view SPOTIFY_BUNDLE_ID = "com.spotify.client";
inline constexpr std::string_view BUSY_REFUSAL = "Finish dictating, recording or importing first.";

struct PlatformPermissionStatus {
  std::string id;      // "microphone", "accessibility", "inputMonitoring", "systemAudio", "automationAppleMusic", "automationSpotify"
  std::string status;  // "granted", "notDetermined", "denied" or "relaunchRequired"
  bool required = false;
  std::string detail;  // always empty: the page shows its own guidance
  bool operator==(const PlatformPermissionStatus&) const = default;
};

// [{"id", "status", "required", "detail"}, ...], keys in that order.
nlohmann::ordered_json to_json(const std::vector<PlatformPermissionStatus>& rows);

// What the rows and the steps ask of the rest of the program (dictation's
// start-up fills in the hotkey members). Every member may be left empty: then
// no hotkey needs the modifier watcher, the watcher counts as healthy and the
// areas' busy hooks say whether work is in progress.
struct PermissionHooks {
  // Whether this hotkey text needs the modifier watcher (Input Monitoring):
  // no key, or a modifier that names a side. Unparsable text needs nothing.
  std::function<bool(const std::string& hotkey)> hotkey_needs_tap;
  // Whether the modifier watcher runs; may restart it.
  std::function<bool()> modifier_tap_healthy;
  // Dictation, a meeting recording or an import is under way: a relaunch
  // would cut it.
  std::function<bool()> work_in_progress;
};

// The hooks the App's overlay state holds.
class PermissionWiring {
 public:
  void set(PermissionHooks hooks);
  PermissionHooks get() const;

 private:
  mutable std::mutex mu_;  // guards hooks_
  PermissionHooks hooks_;
};

// The rows' answers (the microphone prompt's too) are the automation check's
// (NoAnswer reads "notDetermined").
using automation_access::AutomationAccess;

// The microphone prompt, waiting at most 300 s: Granted, Denied, or
// NotDetermined when the system offers no audio capture; without an answer in
// time the authorization is read again.
AutomationAccess request_microphone(platform::Permissions& permissions);

// Whether the computer's audio can be recorded, as the desktop answers it,
// where "notDetermined" reads "denied" once the user was asked (setting
// "systemAudioAsked"): "unsupported", "granted", "denied" or "notDetermined".
// The recorder answers the same (recorder/system_audio.h).
std::string system_audio_status(host::App& app);

std::vector<PlatformPermissionStatus> platform_permission_rows(host::App& app);

// One step of asking for the row's permission; an unknown id does nothing.
// Fails only with BUSY_REFUSAL (code "busy"): the step would relaunch the
// program while work is in progress.
common::Status advance_macos_permission(host::App& app, const std::string& permission_id);

}  // namespace overlay
