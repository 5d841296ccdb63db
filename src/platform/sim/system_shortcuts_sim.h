// Simulated shortcut sources: a Mac whose version, symbolic-hotkey
// preferences and installed applications the test chooses. At first the
// version and the preferences cannot be read and nothing is installed (what a
// Mac answers when both probes fail).
//
//   auto& sim = desktop.sim()->system_shortcuts();
//   sim.set_product_version("15.3");
//   sim.set_symbolic_hotkeys_export(R"({"AppleSymbolicHotKeys":{"60":{"enabled":false}}})");
//   sim.set_installed({"ChatGPT.app", "Raycast.app"});
//
// Test-control: {"facility": "system_shortcuts", "productVersion": "15.3" | null,
// "symbolicHotKeys": {...} | null (the "AppleSymbolicHotKeys" object; null:
// unreadable), "installed": ["ChatGPT.app", ...], "known": false,
// "desktopShortcuts": [{"owner": "Openbox (ShowMenu)", "shortcut": "Option+Space"}]}
// (the bindings of a Linux desktop the test plays).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/system_shortcuts.h"

namespace platform::sim {

class SimSystemShortcuts : public SystemShortcuts, public SimFacility {
 public:
  virtual void set_known(bool known) = 0;
  virtual void set_product_version(std::optional<std::string> version) = 0;
  virtual void set_symbolic_hotkeys_export(std::optional<std::string> json_text) = 0;
  virtual void set_installed(std::vector<std::string> bundles) = 0;
};

std::shared_ptr<SimSystemShortcuts> make_system_shortcuts(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
