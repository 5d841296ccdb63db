/*
 * Answers accessibility reads from one table of scripted nodes, where an application, the
 * system-wide object and every window or control is an entry under a string id. An element handed
 * to a caller carries just that id, so reads look the node up anew each time and see whatever the
 * script holds at that moment. Both kinds of read go through lookup(), which picks the error, and
 * are then recorded in the call log. Tests change the table through the setters or through
 * control(), which parses a JSON request in full and then calls the same setters. One mutex guards
 * the whole state.
 */
#include "platform/sim/accessibility_sim.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

// Tokens of the two kinds of node that are not reached through attributes.
// Scripted element ids may not take these forms.
constexpr std::string_view APPLICATION_PREFIX = "app:";
constexpr std::string_view SYSTEM_WIDE_ID = "system-wide";

// Process 501 becomes "app:501", the key used both for the element handed out and for the node in
// the table.
std::string application_id(int32_t pid) { return std::string(APPLICATION_PREFIX) + std::to_string(pid); }

// rfind with position 0 is a starts-with test: "app:501" and "app:" are reserved, "application" is
// not.
bool reserved_id(const std::string& id) { return id == SYSTEM_WIDE_ID || id.rfind(APPLICATION_PREFIX, 0) == 0; }

// Writes the same three members that node_from() reads, with the settable set as a JSON array.
nlohmann::json node_json(const AXNode& node) {
  nlohmann::json attributes = nlohmann::json::object();
  for (const auto& [name, value] : node.attributes) attributes[name] = ax_value_to_json(value);
  nlohmann::json errors = nlohmann::json::object();
  for (const auto& [name, code] : node.errors) errors[name] = code;
  return {{"attributes", attributes}, {"settable", node.settable}, {"errors", errors}};
}

// Missing members leave their part of the node empty, and unknown ones are ignored. That lets
// control() pass a whole entry, with its "pid", "id" or "refused" still in it.
common::Result<AXNode> node_from(const nlohmann::json& j) {
  if (!j.is_object()) return common::Error("invalid_control", "an accessibility node is an object");
  AXNode node;
  if (auto it = j.find("attributes"); it != j.end()) {
    if (!it->is_object()) return common::Error("invalid_control", "attributes is an object of values");
    for (const auto& [name, value] : it->items()) {
      auto v = ax_value_from_json(value);
      if (!v) return common::Error("invalid_control", "attribute " + name + ": " + v.error().message);
      node.attributes.emplace(name, std::move(*v));
    }
  }
  if (auto it = j.find("settable"); it != j.end()) {
    for (const auto& name : *it) node.settable.insert(name.get<std::string>());
  }
  if (auto it = j.find("errors"); it != j.end()) {
    for (const auto& [name, code] : it->items()) node.errors[name] = code.get<AXError>();
  }
  return node;
}

class SimAccessibilityImpl final : public SimAccessibility {
 public:
  explicit SimAccessibilityImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  bool is_process_trusted() override {
    std::lock_guard<std::mutex> lock(mu_);
    return trusted_;
  }

  // An application that was never scripted still gets an element, because the element is only a
  // name; its reads then answer CANNOT_COMPLETE. Nothing comes back only while the pid is refused,
  // and only that outcome is recorded.
  std::optional<AXElement> create_application(int32_t pid) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (refused_applications_.count(pid) != 0) {
      log_->record("accessibility", {{"call", "create_application"}, {"pid", pid}, {"refused", true}});
      return std::nullopt;
    }
    return AXElement{application_id(pid)};
  }

  std::optional<AXElement> create_system_wide() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (system_wide_refused_) {
      log_->record("accessibility", {{"call", "create_system_wide"}, {"refused", true}});
      return std::nullopt;
    }
    return AXElement{std::string(SYSTEM_WIDE_ID)};
  }

  // lookup() decides the error first, so the value is filled in only when the node exists and the
  // attribute has no scripted error.
  AXCopyResult copy_attribute_value(const AXElement& element, std::string_view attribute) override {
    std::lock_guard<std::mutex> lock(mu_);
    AXCopyResult out;
    const AXNode* node = nullptr;
    out.error = lookup(element, attribute, &node);
    if (out.error == ax::SUCCESS) {
      auto it = node->attributes.find(std::string(attribute));
      if (it == node->attributes.end()) {
        // The node is there but lacks the attribute, which lookup() does not check.
        out.error = ax::NO_VALUE;
      } else {
        out.value = it->second;
      }
    }
    // Recorded while mu_ is held, so the log keeps the reads in the order in which they were
    // answered.
    log_->record("accessibility",
           {{"call", "copy_attribute_value"}, {"element", element.id}, {"attribute", attribute}, {"error", out.error}});
    return out;
  }

  // Differs from copy_attribute_value() for an attribute the node does not have: this answers
  // SUCCESS with settable false, not NO_VALUE, since only the settable set is asked.
  AXSettableResult is_attribute_settable(const AXElement& element, std::string_view attribute) override {
    std::lock_guard<std::mutex> lock(mu_);
    AXSettableResult out;
    const AXNode* node = nullptr;
    out.error = lookup(element, attribute, &node);
    if (out.error == ax::SUCCESS) out.settable = node->settable.count(std::string(attribute)) != 0;
    log_->record(
        "accessibility",
        {{"call", "is_attribute_settable"}, {"element", element.id}, {"attribute", attribute}, {"error", out.error}});
    return out;
  }

  void set_trusted(bool trusted) override {
    std::lock_guard<std::mutex> lock(mu_);
    trusted_ = trusted;
  }
  // Replaces the node as a whole, so attributes of the earlier one are not merged in. A refusal of
  // the pid is kept apart and stays as it was.
  void set_application(int32_t pid, AXNode node) override {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_[application_id(pid)] = std::move(node);
  }
  void remove_application(int32_t pid) override {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_.erase(application_id(pid));
  }
  void refuse_application(int32_t pid, bool refused) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (refused) {
      refused_applications_.insert(pid);
    } else {
      refused_applications_.erase(pid);
    }
  }
  void set_system_wide(AXNode node) override {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_[std::string(SYSTEM_WIDE_ID)] = std::move(node);
  }
  void refuse_system_wide(bool refused) override {
    std::lock_guard<std::mutex> lock(mu_);
    system_wide_refused_ = refused;
  }
  // The id is stored as given. Callers keep to ids that are not reserved, since "app:501" would
  // replace that application's node; control() checks this for its own requests.
  void set_element(const std::string& id, AXNode node) override {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_[id] = std::move(node);
  }
  // Attributes that name this element keep its id, so following them later answers
  // INVALID_UI_ELEMENT, as for a window that has closed.
  void remove_element(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mu_);
    nodes_.erase(id);
  }
  // Resets trust and both kinds of refusal along with the nodes; the call log is left alone.
  void clear() override {
    std::lock_guard<std::mutex> lock(mu_);
    trusted_ = true;
    nodes_.clear();
    refused_applications_.clear();
    system_wide_refused_ = false;
  }
  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json nodes = nlohmann::json::object();
    for (const auto& [id, node] : nodes_) nodes[id] = node_json(node);
    return {{"trusted", trusted_},
            {"nodes", nodes},
            {"refusedApplications", refused_applications_},
            {"systemWideRefused", system_wide_refused_}};
  }

  // Works in two passes: the first parses into the locals below, the second applies them. mu_ is
  // not held here because every setter locks it and it is not recursive. A read on another thread
  // may therefore fall between two steps.
  common::Status control(const nlohmann::json& c) override {
    // Every part is checked before anything changes, so a bad control leaves the tree as it was.
    std::optional<bool> trusted;
    std::vector<std::pair<int32_t, std::optional<AXNode>>> applications;
    std::vector<std::pair<int32_t, bool>> refusals;
    // Three states: outer nothing means the request does not mention the system-wide node, inner
    // nothing means it is refused, and otherwise it holds the new node.
    std::optional<std::optional<AXNode>> system_wide;  // inner nothing: refused
    std::vector<std::pair<std::string, AXNode>> elements;
    std::vector<std::string> removals;

    if (auto it = c.find("trusted"); it != c.end()) {
      if (!it->is_boolean()) return common::Error("invalid_control", "trusted is true or false");
      trusted = it->get<bool>();
    }
    if (auto it = c.find("applications"); it != c.end()) {
      for (const auto& a : *it) {
        if (!a.contains("pid") || !a["pid"].is_number_integer()) {
          return common::Error("invalid_control", "each application names its pid");
        }
        const auto pid = a["pid"].get<int32_t>();
        // "refused" counts as false when left out, so listing an application also lifts an earlier
        // refusal.
        refusals.emplace_back(pid, a.value("refused", false));
        auto node = node_from(a);
        if (!node) return node.take_error();
        applications.emplace_back(pid, std::move(*node));
      }
    }
    if (auto it = c.find("systemWide"); it != c.end()) {
      if (it->value("refused", false)) {
        system_wide = std::optional<AXNode>();
      } else {
        auto node = node_from(*it);
        if (!node) return node.take_error();
        system_wide = std::optional<AXNode>(std::move(*node));
      }
    }
    if (auto it = c.find("elements"); it != c.end()) {
      for (const auto& e : *it) {
        if (!e.contains("id") || !e["id"].is_string())
          return common::Error("invalid_control", "each element has an id");
        const auto id = e["id"].get<std::string>();
        if (reserved_id(id)) return common::Error("invalid_control", "the element id " + id + " is reserved");
        auto node = node_from(e);
        if (!node) return node.take_error();
        elements.emplace_back(id, std::move(*node));
      }
    }
    if (auto it = c.find("remove"); it != c.end()) {
      for (const auto& id : *it) removals.push_back(id.get<std::string>());
    }

    // Clearing goes first so that one request can start afresh and script a new tree. Removals go
    // last, so an id given under both "elements" and "remove" ends up gone. When a pid or id is
    // listed twice, the later entry wins.
    if (c.value("clear", false)) clear();
    if (trusted) set_trusted(*trusted);
    for (auto& [pid, node] : applications) set_application(pid, std::move(*node));
    for (const auto& [pid, refused] : refusals) refuse_application(pid, refused);
    if (system_wide) {
      // A new node lifts the refusal. A refusal leaves the old node in the table, where elements
      // already handed out still reach it.
      refuse_system_wide(!system_wide->has_value());
      if (system_wide->has_value()) set_system_wide(std::move(**system_wide));
    }
    for (auto& [id, node] : elements) set_element(id, std::move(node));
    for (const auto& id : removals) remove_element(id);
    return common::ok_status();
  }

 private:
  // The node a read of `attribute` on `element` finds, or the error it answers. Caller holds mu_.
  AXError lookup(const AXElement& element, std::string_view attribute, const AXNode** node) const {
    // Trust is checked before the table, so an untrusted process cannot tell a missing node from a
    // present one.
    if (!trusted_) return ax::API_DISABLED;
    auto it = nodes_.find(element.id);
    if (it == nodes_.end()) {
      // The id's form picks the error: "app:501" answers CANNOT_COMPLETE, while "win" or an
      // unscripted system-wide node answers INVALID_UI_ELEMENT.
      return element.id.rfind(APPLICATION_PREFIX, 0) == 0 ? ax::CANNOT_COMPLETE : ax::INVALID_UI_ELEMENT;
    }
    // A scripted error wins even when the node also has a value for the attribute.
    auto err = it->second.errors.find(std::string(attribute));
    if (err != it->second.errors.end()) return err->second;
    *node = &it->second;
    // The pointer leads into nodes_, so it may be used only until the caller lets go of mu_.
    return ax::SUCCESS;
  }

  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards everything below
  bool trusted_ = true;
  // By id: "app:<pid>", "system-wide" or a scripted element's own id.
  std::map<std::string, AXNode> nodes_;
  std::set<int32_t> refused_applications_;
  bool system_wide_refused_ = false;
};

}  // namespace

// Points, sizes and elements are wrapped in an object with one key. This keeps the element "win",
// written {"element": "win"}, apart from the plain string "win" when read back.
nlohmann::json ax_value_to_json(const AXValue& value) {
  struct Visit {
    nlohmann::json operator()(const std::string& s) const { return s; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(double d) const { return d; }
    nlohmann::json operator()(const AXPoint& p) const { return {{"point", {p.x, p.y}}}; }
    nlohmann::json operator()(const AXSize& s) const { return {{"size", {s.width, s.height}}}; }
    nlohmann::json operator()(const AXElement& e) const { return {{"element", e.id}}; }
  };
  return std::visit(Visit{}, value);
}

// The reverse of ax_value_to_json(). Null, arrays and objects of any other shape fall through to
// the error at the end.
common::Result<AXValue> ax_value_from_json(const nlohmann::json& value) {
  if (value.is_string()) return AXValue(value.get<std::string>());
  if (value.is_boolean()) return AXValue(value.get<bool>());
  // Whole numbers become doubles too, as that is the one numeric kind a value has: 3 is kept as
  // 3.0.
  if (value.is_number()) return AXValue(value.get<double>());
  auto pair = [](const nlohmann::json& j) {
    return j.is_array() && j.size() == 2 && j[0].is_number() && j[1].is_number();
  };
  // Exactly one key is allowed: {"point": [0, 38]} gives AXPoint{0, 38}, while {"point": [0]} or a
  // point with a second key beside it is turned down.
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find("point"); it != value.end() && pair(*it)) {
      return AXValue(AXPoint{(*it)[0].get<double>(), (*it)[1].get<double>()});
    }
    if (auto it = value.find("size"); it != value.end() && pair(*it)) {
      return AXValue(AXSize{(*it)[0].get<double>(), (*it)[1].get<double>()});
    }
    if (auto it = value.find("element"); it != value.end() && it->is_string()) {
      return AXValue(AXElement{it->get<std::string>()});
    }
  }
  return common::Error("invalid_control",
                       "a value is a string, a boolean, a number, {\"point\": [x, y]}, {\"size\": [w, h]} or "
                       "{\"element\": id}");
}

std::shared_ptr<SimAccessibility> make_accessibility(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimAccessibilityImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
