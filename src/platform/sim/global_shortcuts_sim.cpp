/*
 * Keeps an in-memory registry of shortcuts with their handlers, next to a map of combinations that
 * another application holds. Registering checks both; a press or release, made directly or through
 * control, looks up the registration and runs its handler on the calling thread. A third piece of
 * state, the way, says how the desktop hands shortcuts over and decides what the command-binding
 * methods answer. One non-recursive mutex covers all three, so a method that locks must not be
 * called with it held.
 */
#include "platform/sim/global_shortcuts_sim.h"

#include "platform/linux/desktop_bindings.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/shortcut_names.h"
#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

class SimGlobalShortcutsImpl final : public SimGlobalShortcuts {
 public:
  explicit SimGlobalShortcutsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<Shortcut> parse(std::string_view text) const override { return parse_shortcut(text); }

  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Other applications' claims are checked first, so a combination that is both taken and
    // registered is refused as shortcut_taken. Each refusal is recorded with its reason before
    // returning.
    if (auto it = taken_.find(shortcut.text()); it != taken_.end()) {
      log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}, {"refused", "taken"}});
      return common::Error("shortcut_taken", desktop_text(shortcut) + " is already used by " + it->second + ".");
    }
    if (find(shortcut) != registered_.end()) {
      log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}, {"refused", "registered"}});
      return common::Error("already_registered", desktop_text(shortcut) + " is already registered.");
    }
    // Appended to a vector, so registered() and state() list shortcuts in the order they were
    // registered. An empty handler is accepted: deliver then calls nothing but still answers true.
    registered_.push_back({shortcut, std::move(handler)});
    log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}});
    return common::ok_status();
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = find(shortcut);
    // Recorded before the lookup result is checked, so the log also shows attempts on a shortcut
    // that is not registered, with nothing to mark them as refused.
    log_->record("global_shortcuts", {{"call", "unregister"}, {"shortcut", shortcut.text()}});
    if (it == registered_.end()) {
      return common::Error("not_registered", desktop_text(shortcut) + " is not registered.");
    }
    registered_.erase(it);
    return common::ok_status();
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return find(shortcut) != registered_.end();
  }

  std::vector<Shortcut> registered() const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Shortcut> out;
    for (const auto& r : registered_) out.push_back(r.shortcut);
    return out;
  }

  bool press(const Shortcut& shortcut) override { return deliver(shortcut, ShortcutState::Pressed); }
  bool release(const Shortcut& shortcut) override { return deliver(shortcut, ShortcutState::Released); }

  void take_by_other_app(const Shortcut& shortcut, const std::string& owner) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Does not touch registered_: a shortcut the program registered earlier stays registered and
    // still gets its presses; only later registrations are refused. A second call for the same
    // combination replaces the owner.
    taken_[shortcut.text()] = owner;
  }

  void free(const Shortcut& shortcut) override {
    std::lock_guard<std::mutex> lock(mu_);
    taken_.erase(shortcut.text());
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json reg = nlohmann::json::array();
    for (const auto& r : registered_) reg.push_back(r.shortcut.text());
    nlohmann::json taken = nlohmann::json::object();
    for (const auto& [text, owner] : taken_) taken[text] = owner;
    return {{"registered", reg}, {"takenByOthers", taken}, {"way", to_string(way_.route)}, {"desktop", way_.desktop}};
  }

  ShortcutWay way() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return way_;
  }

  std::vector<std::string> command_binding_lines(const std::vector<CommandBinding>& bindings) const override {
    const ShortcutWay w = way();
    std::vector<std::string> out;
    if (w.route != ShortcutRoute::DesktopCommand || w.desktop == "gnome") return out;
    for (const auto& b : bindings) {
      // A desktop name other than "hyprland" falls through to the Sway form, even one this code
      // does not know; "gnome" has already returned with no lines.
      auto lines = w.desktop == "hyprland" ? hyprland_binding_lines(b.role, b.shortcut, "sorvane")
                                           : sway_binding_lines(b.role, b.shortcut, "sorvane");
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  }

  common::Status add_command_bindings(const std::vector<CommandBinding>& bindings) override {
    const ShortcutWay w = way();
    // Only GNOME on the command route is simulated; anything else gets the base class's answer.
    // Bindings are recorded but not stored, so they do not show in state() or count as
    // registrations.
    if (w.route != ShortcutRoute::DesktopCommand || w.desktop != "gnome") {
      return GlobalShortcuts::add_command_bindings(bindings);
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& b : bindings) added.push_back({{"role", b.role}, {"keys", gnome_accelerator(b.shortcut)}});
    log_->record("global_shortcuts", {{"call", "add_command_bindings"}, {"bindings", added}});
    return common::ok_status();
  }

  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    // Handled before the shortcut is parsed, since this action carries none.
    if (action == "way") {
      // How this desktop hands the program its shortcuts: "grab", "portal", "command" (with "desktop").
      const std::string route = c.value("route", "grab");
      std::lock_guard<std::mutex> lock(mu_);
      // An unrecognised route falls back to Grab. Route and desktop are replaced together, so
      // leaving out "desktop" drops the earlier name: after route "command" with desktop "sway", a
      // control with only route "portal" leaves Portal and no desktop name.
      way_ = {route == "portal"    ? ShortcutRoute::Portal
              : route == "command" ? ShortcutRoute::DesktopCommand
                                   : ShortcutRoute::Grab,
              c.value("desktop", "")};
      return common::ok_status();
    }
    auto shortcut = parse(c.value("shortcut", ""));
    if (!shortcut) return shortcut.take_error();
    if (action == "press" || action == "release") {
      bool delivered = action == "press" ? press(*shortcut) : release(*shortcut);
      if (!delivered) return common::Error("not_registered", desktop_text(*shortcut) + " is not registered.");
      return common::ok_status();
    }
    if (action == "take") {
      take_by_other_app(*shortcut, c.value("owner", "another application"));
      return common::ok_status();
    }
    if (action == "free") {
      free(*shortcut);
      return common::ok_status();
    }
    return common::Error("invalid_control", "global_shortcuts takes the actions press, release, take, free and way");
  }

 private:
  struct Registration {
    Shortcut shortcut;
    ShortcutHandler handler;
  };

  ShortcutWay way_;  // guarded by mu_

  // Callers hold mu_, since the search walks registered_ and the iterator is good only until the
  // vector changes. It compares with ==, while taken_ is looked up by text().
  std::vector<Registration>::const_iterator find(const Shortcut& s) const {
    return std::find_if(registered_.begin(), registered_.end(), [&](const Registration& r) { return r.shortcut == s; });
  }
  std::vector<Registration>::iterator find(const Shortcut& s) {
    return std::find_if(registered_.begin(), registered_.end(), [&](const Registration& r) { return r.shortcut == s; });
  }

  bool deliver(const Shortcut& shortcut, ShortcutState state) {
    ShortcutHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = find(shortcut);
      if (it == registered_.end()) return false;
      // Copied so that the handler survives another thread unregistering the shortcut once the
      // lock is released; it may then still run after unregister_shortcut has returned.
      handler = it->handler;
    }
    // Outside the lock: the handler may take its own locks and read the registry.
    if (handler) handler(shortcut, state);
    return true;
  }

  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards registered_ and taken_
  std::vector<Registration> registered_;
  std::map<std::string, std::string> taken_;  // canonical text -> owning application
};

}  // namespace

std::shared_ptr<SimGlobalShortcuts> make_global_shortcuts(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimGlobalShortcutsImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
