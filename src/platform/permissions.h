// The desktop's privacy permissions: what the program may use (microphone,
// Accessibility, Input Monitoring, screen capture), the system prompts that
// ask the user, the resets of a stale refusal, and the System Settings panes
// where a refusal is undone by hand. Whether the program may send events to
// another application is asked of the facility that sends them
// (Scripting::automation_permission, platform/scripting.h).
//
//   auto& perms = app.desktop().permissions();
//   if (perms.microphone_authorization() == platform::MicrophoneAuthorization::Denied) {
//     perms.reset("Microphone", "com.tenwick.sorvane");
//     auto granted = perms.request_microphone_access(std::chrono::seconds(300));   // nothing: no answer in time
//   }
//   perms.open_settings_pane("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
//
// The desktop's implementation starts its helper programs by absolute path
// and without a shell ("/usr/bin/tccutil", "/usr/bin/open"), so no PATH entry
// can stand in for them. Prompts block their caller until the user answers:
// call them from the blocking pool, never from the main thread. Nothing here
// fails loudly: a helper that cannot start is an answer like any other.
//
// Any thread; calls may overlap. Simulated on this platform
// (platform/sim/permissions_sim.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The microphone's authorization, numbered as the desktop numbers it.
enum class MicrophoneAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Input Monitoring (listening to key events of other applications).
enum class ListenEventAccess { Granted, Denied, Unknown };

std::string_view to_string(MicrophoneAuthorization a);
std::string_view to_string(ListenEventAccess a);

class Permissions {
 public:
  virtual ~Permissions() = default;

  // Nothing when the system offers no audio capture at all.
  virtual std::optional<MicrophoneAuthorization> microphone_authorization() = 0;
  // Shows the microphone prompt (only when not asked yet; otherwise answers
  // the standing decision) and waits at most `timeout`: whether access was
  // granted, nothing when no answer came in time.
  virtual std::optional<bool> request_microphone_access(std::chrono::milliseconds timeout) = 0;

  // Shows the Accessibility prompt (trust itself is Accessibility::is_process_trusted).
  virtual void prompt_accessibility() = 0;

  virtual ListenEventAccess listen_event_access() = 0;
  virtual void request_listen_event_access() = 0;

  // Whether screen (and system audio) capture is allowed, without asking.
  virtual bool screen_capture_preflight() = 0;
  virtual void request_screen_capture() = 0;

  // Whether an application with that bundle identifier is installed.
  virtual bool application_installed(const std::string& bundle_id) = 0;
  // Launches the application hidden and in the background and waits for the
  // launcher: false when it could not be started or reported a failure.
  virtual bool launch_hidden(const std::string& bundle_id) = 0;
  // Asks the running application with that process id to quit.
  virtual void terminate(int32_t pid) = 0;

  // Forgets the user's decision on `service` ("Microphone", "Accessibility",
  // "ListenEvent", "ScreenCapture", "AudioCapture") for the bundle identifier;
  // waits for the reset; its outcome is not reported.
  virtual void reset(const std::string& service, const std::string& bundle_id) = 0;
  // Opens a System Settings address without waiting.
  virtual void open_settings_pane(const std::string& address) = 0;

  // Starts a fresh instance of the program; the caller then ends this one.
  virtual void relaunch() = 0;
};

}  // namespace platform
