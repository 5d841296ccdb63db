// Simulated privacy permissions: a matrix of answers a test sets, and a record
// of every prompt, reset, pane opening, launch and relaunch.
//
//   auto& perms = desktop.sim()->permissions();
//   perms.set_microphone(platform::MicrophoneAuthorization::Denied);
//   perms.set_microphone_answer(false);          // the next prompt is refused (nothing: never answered)
//   perms.set_automation("com.apple.Music", platform::automation_code::WOULD_REQUIRE_CONSENT,
//                        platform::automation_code::GRANTED);   // before asking, and the prompt's answer
//   perms.install("com.apple.Music", "Music");
//
// Defaults: microphone not determined (a prompt grants it), Input Monitoring
// unknown, screen capture not allowed, nothing installed, every Apple Events
// check PROCESS_NOT_FOUND unless scripted; a scripted application answers its
// codes only while it runs (the desktop answers PROCESS_NOT_FOUND otherwise).
// A prompt's answer becomes the standing decision, as on the desktop.
//
// launch_hidden makes an installed application run in the workspace (a fresh
// process id); terminate takes it out again. Launching fails for an
// application that is not installed or while set_launch_fails is on.
//
// Each call is recorded under "permissions" as {"call": ...}; the resets and
// pane openings also carry the command line the desktop runs for them
// ("argv": ["/usr/bin/tccutil", "reset", service, bundle]).
//
// Controls (POST /__test/platform), every member optional:
//   {"facility": "permissions", "microphone": "denied", "microphoneAnswer": true | false | null,
//    "listenEvent": "granted", "screenCapture": true,
//    "automation": [{"bundleId": ..., "code": -1744, "askedCode": 0}],
//    "installed": [{"bundleId": ..., "name": ...}]}
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/permissions.h"
#include "platform/sim/sim.h"
#include "platform/sim/workspace_sim.h"

namespace platform::sim {

class SimPermissions : public Permissions, public SimFacility {
 public:
  virtual void set_microphone(std::optional<MicrophoneAuthorization> status) = 0;
  // What the next microphone prompts answer; nothing: they time out.
  virtual void set_microphone_answer(std::optional<bool> granted) = 0;
  virtual void set_listen_event(ListenEventAccess access) = 0;
  virtual void set_screen_capture(bool allowed) = 0;
  // The code a check answers without asking, and the one the prompt gives.
  virtual void set_automation(const std::string& bundle_id, int32_t code, int32_t asked_code) = 0;
  virtual void install(const std::string& bundle_id, const std::string& name) = 0;
  virtual void set_launch_fails(bool fails) = 0;
  virtual size_t relaunches() const = 0;
};

std::shared_ptr<SimPermissions> make_permissions(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace);

}  // namespace platform::sim
