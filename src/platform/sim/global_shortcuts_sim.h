// Simulated global shortcuts: tests press and release registered
// combinations and mark combinations as held by another application.
//
//   auto& sim = desktop.sim()->global_shortcuts();
//   sim.take_by_other_app(*sim.parse("Option+Space"), "Raycast");   // registration now refused
//   sim.press(*sim.parse("Option+Shift+Space"));                      // handler runs on this thread
//
// Test-control: {"facility": "global_shortcuts", "action": "press" | "release"
// | "take" | "free", "shortcut": "Option+Space", "owner": "Raycast"}; and
// {"facility": "global_shortcuts", "action": "way", "route": "grab" | "portal"
// | "command", "desktop": "sway"}: how this desktop hands the shortcuts over
// (a command route's binding lines name the program "sorvane"; GNOME's
// bindings are recorded as the call "add_command_bindings").
#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcuts.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimGlobalShortcuts : public GlobalShortcuts, public SimFacility {
 public:
  // Delivers a press or release of a registered shortcut to its handler on
  // the calling thread; false when the program has not registered it.
  virtual bool press(const Shortcut& shortcut) = 0;
  virtual bool release(const Shortcut& shortcut) = 0;
  // Another application holds the combination from now on (or no longer).
  virtual void take_by_other_app(const Shortcut& shortcut, const std::string& owner) = 0;
  virtual void free(const Shortcut& shortcut) = 0;
};

std::shared_ptr<SimGlobalShortcuts> make_global_shortcuts(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
