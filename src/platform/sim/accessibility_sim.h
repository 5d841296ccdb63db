// Simulated accessibility tree: scripted applications, windows and controls.
//
// The tree is a table of nodes. An application's node is reached through
// create_application(pid), the system-wide node through create_system_wide(),
// every other node by an element value in some attribute (an application's
// "AXFocusedWindow" names a window node, the system-wide "AXFocusedUIElement"
// names a control node), so the scripted table forms the tree.
//
//   auto& ax = desktop.sim()->accessibility();
//   ax.set_application(501, {{{"AXFocusedWindow", platform::AXElement{"win"}}}});
//   ax.set_element("win", {{{"AXTitle", std::string("Inbox - Gmail")},
//                           {"AXPosition", platform::AXPoint{0, 38}}}, {}, {{"AXSize", platform::ax::NO_VALUE}}});
//   ax.set_trusted(false);   // every read answers API_DISABLED
//
// Reads answer, in this order: API_DISABLED while not trusted; CANNOT_COMPLETE
// for an application that is not scripted; INVALID_UI_ELEMENT for any other
// node that is not scripted; the scripted error of the attribute; its value;
// NO_VALUE for an attribute the node does not have. is_attribute_settable
// answers the same errors, then whether the attribute is in the node's
// settable set. Defaults: trusted, nothing scripted.
//
// Records each read as {"call": "copy_attribute_value" | "is_attribute_settable",
// "element", "attribute", "error"} and each refused creation as
// {"call": "create_application" | "create_system_wide", "refused": true}.
//
// Controls (POST /__test/platform), every member optional, applied in this order:
//   {"facility": "accessibility",
//    "clear": true,                                 drop every scripted node
//    "trusted": false,
//    "applications": [{"pid": 501, "refused": false, "attributes": {...}, "settable": [...], "errors": {...}}],
//    "systemWide": {"attributes": {...}, ...} or {"refused": true},
//    "elements": [{"id": "win", "attributes": {...}, "settable": ["AXValue"], "errors": {"AXSize": -25212}}],
//    "remove": ["win"]}                             elements that went away
// Attribute values in JSON: a string, a boolean, a number, {"point": [x, y]},
// {"size": [w, h]} or {"element": "id"}.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>

#include "common/result.h"
#include "platform/accessibility.h"
#include "platform/sim/sim.h"

namespace platform::sim {

struct AXNode {
  std::map<std::string, AXValue> attributes;
  std::set<std::string> settable;         // attributes whose value may be set
  std::map<std::string, AXError> errors;  // attributes whose read fails with this error
};

class SimAccessibility : public Accessibility, public SimFacility {
 public:
  virtual void set_trusted(bool trusted) = 0;
  // Scripts (or replaces) the node of the application with this process id.
  virtual void set_application(int32_t pid, AXNode node) = 0;
  virtual void remove_application(int32_t pid) = 0;
  // create_application(pid) answers nothing while refused.
  virtual void refuse_application(int32_t pid, bool refused) = 0;
  virtual void set_system_wide(AXNode node) = 0;
  virtual void refuse_system_wide(bool refused) = 0;
  // Scripts (or replaces) a window or control node.
  virtual void set_element(const std::string& id, AXNode node) = 0;
  virtual void remove_element(const std::string& id) = 0;
  // Everything back to the defaults.
  virtual void clear() = 0;
};

// A fresh tree at its defaults, recording into `log`.
std::shared_ptr<SimAccessibility> make_accessibility(std::shared_ptr<CallLog> log);

// The JSON form of attribute values used by the controls and the dump.
nlohmann::json ax_value_to_json(const AXValue& value);
common::Result<AXValue> ax_value_from_json(const nlohmann::json& value);

}  // namespace platform::sim
