/*
 * Builds one set of simulated facilities, most of them writing to a single call log, and lends
 * them out both to the program and to tests. The program reaches them as the parts of a Desktop,
 * while tests use the same objects through typed accessors or through JSON controls routed by
 * facility name. dump() joins each facility's current state with the calls logged under its name.
 * make_desktop() runs the whole sequence: build the set, collect the parts on a clock, then attach
 * the set to the Desktop.
 */
#include "platform/sim/desktop_sim.h"

namespace platform::sim {

// Members are initialized in the order the header declares them, whatever the order here. log_ has
// to come first, screens_ before status_bar_, pasteboard_ before key_events_, and workspace_
// before scripting_ and permissions_, because those factories receive the earlier pointers. Moving
// a declaration in the header could pass on a pointer that isn't constructed yet.
SimDesktop::SimDesktop()
    : log_(std::make_shared<CallLog>()),
      accessibility_(make_accessibility(log_)),
      application_(make_application(log_)),
      audio_(make_audio_host(log_)),
      system_audio_(make_system_audio(log_)),
      global_shortcuts_(make_global_shortcuts(log_)),
      keychain_(make_keychain(log_)),
      login_item_(make_login_item(log_)),
      network_(make_network(log_)),
      pasteboard_(make_pasteboard(log_)),
      screens_(make_screens()),
      status_bar_(make_status_bar(log_, screens_)),
      system_(make_system()),
      system_info_(make_system_info()),
      url_opener_(make_url_opener(log_)),
      visual_effects_(make_visual_effects(log_)),
      wake_(make_wake(log_)),
      workspace_(make_workspace(log_)),
      modifier_tap_(make_modifier_tap(log_)),
      key_monitors_(make_key_monitors(log_)),
      key_events_(make_key_events(log_, pasteboard_)),
      scripting_(make_scripting(log_, workspace_)),
      sounds_(make_sounds(log_)),
      permissions_(make_permissions(log_, workspace_)),
      system_shortcuts_(make_system_shortcuts(log_)),
      app_icons_(make_app_icons(log_)),
      computer_name_(make_computer_name(log_)),
      save_dialog_(make_save_dialog(log_)),
      window_list_(make_window_list(log_)),
      window_capture_(make_window_capture(log_)),
      text_recognition_(make_text_recognition(log_)),
      open_dialog_(make_open_dialog(log_)) {}

// Matches the exact, case-sensitive name used in controls and in the dump, which can differ from
// the member's: url_opener_ answers to "opener". The pointer is borrowed; the member keeps
// ownership.
SimFacility* SimDesktop::facility(const std::string& name) const {
  if (name == "accessibility") return accessibility_.get();
  if (name == "application") return application_.get();
  if (name == "app_icons") return app_icons_.get();
  if (name == "audio") return audio_.get();
  if (name == "system_audio") return system_audio_.get();
  if (name == "computer_name") return computer_name_.get();
  if (name == "global_shortcuts") return global_shortcuts_.get();
  if (name == "key_monitors") return key_monitors_.get();
  if (name == "keychain") return keychain_.get();
  if (name == "login_item") return login_item_.get();
  if (name == "modifier_tap") return modifier_tap_.get();
  if (name == "network") return network_.get();
  if (name == "opener") return url_opener_.get();
  if (name == "pasteboard") return pasteboard_.get();
  if (name == "permissions") return permissions_.get();
  if (name == "screens") return screens_.get();
  if (name == "status_bar") return status_bar_.get();
  if (name == "system") return system_.get();
  if (name == "system_info") return system_info_.get();
  if (name == "visual_effects") return visual_effects_.get();
  if (name == "wake") return wake_.get();
  if (name == "workspace") return workspace_.get();
  if (name == "key_events") return key_events_.get();
  if (name == "scripting") return scripting_.get();
  if (name == "sounds") return sounds_.get();
  if (name == "system_shortcuts") return system_shortcuts_.get();
  if (name == "save_dialog") return save_dialog_.get();
  if (name == "window_list") return window_list_.get();
  if (name == "window_capture") return window_capture_.get();
  if (name == "text_recognition") return text_recognition_.get();
  if (name == "open_dialog") return open_dialog_.get();
  return nullptr;
}

nlohmann::json SimDesktop::dump() const {
  // Each name here must also be known to facility(), since the loop below dereferences its answer
  // without a check. A new facility needs an entry in both places; one missing here is only left
  // out of the dump.
  static constexpr const char* NAMES[] = {
      "accessibility", "application", "audio",          "global_shortcuts", "keychain",   "login_item",
      "network",       "opener",      "pasteboard",     "permissions",      "screens",    "status_bar",
      "system",        "system_info",    "visual_effects", "wake",        "workspace",        "key_events", "scripting",
      "sounds",        "key_monitors",  "modifier_tap", "system_shortcuts", "app_icons",
      "computer_name", "save_dialog", "window_list", "window_capture", "text_recognition", "open_dialog", "system_audio"};
  // A local copy of the logs, taken before any state is read. A call made while the loop runs can
  // therefore show in a facility's state and yet be absent from its "calls".
  auto logs = log_->all();
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : NAMES) {
    out[name]["state"] = facility(name)->state();
    out[name]["calls"] = logs[name];
  }
  return out;
}

common::Status SimDesktop::apply_control(const nlohmann::json& control) {
  // The order matters: indexing a const JSON object with a key it lacks is undefined, so
  // contains() has to pass before control["facility"] is read.
  if (!control.is_object() || !control.contains("facility") || !control["facility"].is_string()) {
    return common::Error("invalid_control", "a control names its facility");
  }
  const std::string name = control["facility"].get<std::string>();
  SimFacility* target = facility(name);
  if (target == nullptr) {
    return common::Error("unknown_facility", "no simulated facility takes controls named " + name);
  }
  // Facilities may read their fields with throwing accessors and leave the error to this catch.
  // For example, {"facility": "computer_name"} passes both checks above, then at("name") throws
  // and the caller gets "invalid_control". Other exception types pass through, and nothing here
  // undoes what a facility changed before throwing.
  try {
    return target->control(control);
  } catch (const nlohmann::json::exception& e) {
    return common::Error("invalid_control", std::string("malformed control: ") + e.what());
  }
}

std::vector<nlohmann::json> SimDesktop::calls(const std::string& facility) const { return log_->calls(facility); }

std::vector<nlohmann::json> SimDesktop::calls_in_order(const std::vector<std::string>& facilities) const {
  return log_->calls_in_order(facilities);
}

DesktopParts SimDesktop::parts(std::shared_ptr<Clock> clock) const {
  DesktopParts parts;
  // `clock` is empty after this move, so the lines below use parts.clock. Although const, this
  // method changes the shared audio facilities: a second call with another clock hands them that
  // one too.
  parts.clock = std::move(clock);
  // Microphones play in step with the desktop's time.
  audio_->pace_by(parts.clock);
  parts.screens = screens_;
  parts.application = application_;
  parts.status_bar = status_bar_;
  parts.system = system_;
  parts.system_info = system_info_;
  parts.network = network_;
  parts.keychain = keychain_;
  parts.global_shortcuts = global_shortcuts_;
  parts.login_item = login_item_;
  parts.visual_effects = visual_effects_;
  parts.wake = wake_;
  parts.accessibility = accessibility_;
  parts.workspace = workspace_;
  parts.pasteboard = pasteboard_;
  parts.url_opener = url_opener_;
  parts.app_icons = app_icons_;
  parts.modifier_tap = modifier_tap_;
  parts.key_monitors = key_monitors_;
  parts.key_events = key_events_;
  parts.scripting = scripting_;
  parts.sounds = sounds_;
  parts.permissions = permissions_;
  parts.audio = audio_;
  system_audio_->use_clock(parts.clock);
  parts.system_audio = system_audio_;
  parts.system_shortcuts = system_shortcuts_;
  parts.computer_name = computer_name_;
  parts.save_dialog = save_dialog_;
  parts.window_list = window_list_;
  parts.window_capture = window_capture_;
  parts.text_recognition = text_recognition_;
  parts.open_dialog = open_dialog_;
  return parts;
}

std::shared_ptr<Desktop> make_desktop(std::shared_ptr<Clock> clock) {
  auto sim = std::make_shared<SimDesktop>();
  DesktopParts parts = sim->parts(std::move(clock));
  // Moved only after parts() has run on it; parts() leaves this field unset, and desktop->sim()
  // relies on it.
  parts.sim = std::move(sim);
  return std::make_shared<Desktop>(std::move(parts));
}

}  // namespace platform::sim
