// Simulated privacy permissions: a matrix of answers a test sets, and a record
// of every prompt, reset, pane opening, launch and relaunch.
//
//   auto& perms = desktop.sim()->permissions();
//   perms.set_microphone(platform::MicrophoneAuthorization::Denied);
//   perms.set_microphone_answer(false);          // the next prompt is refused (nothing: never answered)
//   perms.install("com.apple.Music", "Music");
//
// Defaults: microphone not determined (a prompt grants it), Input Monitoring
// unknown, screen capture not allowed, nothing installed. A prompt's answer
// becomes the standing decision, as on the desktop. The answers to automation
// checks are the scripting facility's (platform/sim/scripting_sim.h).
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
//    "installed": [{"bundleId": ..., "name": ...}]}
// An "automation" member is refused: those answers are set on the scripting facility.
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
  virtual void install(const std::string& bundle_id, const std::string& name) = 0;
  virtual void set_launch_fails(bool fails) = 0;
  virtual size_t relaunches() const = 0;
};

std::shared_ptr<SimPermissions> make_permissions(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace);

}  // namespace platform::sim
