/*
 * Stands in for what the system reports about its own shortcuts, version and installed
 * applications, using values that tests supply. Queries read those values under one mutex, and
 * setters or the JSON control() replace them. Only the version and the hotkey export leave a
 * record in the call log when asked for; the other queries are silent.
 */
#include "platform/sim/system_shortcuts_sim.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform::sim {
namespace {

class SimSystemShortcutsImpl final : public SimSystemShortcuts {
 public:
  explicit SimSystemShortcutsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  bool known() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return known_;
  }
  std::optional<std::string> product_version() const override {
    std::lock_guard<std::mutex> lock(mu_);
    log_->record("system_shortcuts", {{"call", "product_version"}});
    return version_;
  }
  std::optional<std::string> symbolic_hotkeys_export() const override {
    std::lock_guard<std::mutex> lock(mu_);
    log_->record("system_shortcuts", {{"call", "symbolic_hotkeys_export"}});
    return export_;
  }
  bool application_installed(std::string_view bundle) const override {
    std::lock_guard<std::mutex> lock(mu_);
    // Matches the whole identifier exactly, upper and lower case included.
    return std::find(installed_.begin(), installed_.end(), bundle) != installed_.end();
  }

  std::vector<DesktopShortcut> desktop_shortcuts() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return desktop_;
  }

  void set_known(bool known) override {
    std::lock_guard<std::mutex> lock(mu_);
    known_ = known;
  }
  void set_product_version(std::optional<std::string> version) override {
    std::lock_guard<std::mutex> lock(mu_);
    version_ = std::move(version);
  }
  void set_symbolic_hotkeys_export(std::optional<std::string> json_text) override {
    std::lock_guard<std::mutex> lock(mu_);
    export_ = std::move(json_text);
  }
  void set_installed(std::vector<std::string> bundles) override {
    std::lock_guard<std::mutex> lock(mu_);
    installed_ = std::move(bundles);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"known", known_},
            {"productVersion", version_ ? nlohmann::json(*version_) : nlohmann::json(nullptr)},
            {"symbolicHotkeysReadable", export_.has_value()},
            {"installed", installed_}};
  }

  common::Status control(const nlohmann::json& c) override {
    // Each key is looked up only after contains(), because operator[] on a const JSON object must
    // not be given a missing key.
    if (c.contains("known")) set_known(c["known"].get<bool>());
    if (c.contains("productVersion")) {
      set_product_version(c["productVersion"].is_null() ? std::nullopt
                                                        : std::optional(c["productVersion"].get<std::string>()));
    }
    if (c.contains("symbolicHotKeys")) {
      const auto& hotkeys = c["symbolicHotKeys"];
      // The setter takes JSON text, so the bare table is wrapped under its top-level key and
      // written out: {"64": {}} becomes {"AppleSymbolicHotKeys":{"64":{}}}. Null makes the export
      // unreadable.
      set_symbolic_hotkeys_export(hotkeys.is_null() ? std::nullopt
                                                    : std::optional(nlohmann::json{{"AppleSymbolicHotKeys", hotkeys}}.dump()));
    }
    if (c.contains("installed")) set_installed(c["installed"].get<std::vector<std::string>>());
    if (c.contains("desktopShortcuts")) {
      // Gathered in a local list, so one shortcut that does not parse returns its error and leaves
      // the old list whole. Other keys of the same control have already been applied.
      std::vector<DesktopShortcut> bound;
      for (const auto& entry : c["desktopShortcuts"]) {
        auto shortcut = parse_shortcut(entry.value("shortcut", std::string()));
        if (!shortcut) return shortcut.take_error();
        bound.push_back({entry.value("owner", std::string()), *shortcut});
      }
      // Taken only here, after the setters above have returned: they lock the same mutex, which a
      // thread cannot take twice.
      std::lock_guard<std::mutex> lock(mu_);
      desktop_ = std::move(bound);
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards every member below
  // A fresh simulator counts as known, but has no version, no export and nothing installed until a
  // test sets them.
  bool known_ = true;
  std::optional<std::string> version_;
  std::optional<std::string> export_;
  std::vector<std::string> installed_;
  std::vector<DesktopShortcut> desktop_;
};

}  // namespace

std::shared_ptr<SimSystemShortcuts> make_system_shortcuts(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimSystemShortcutsImpl>(std::move(log));
}

}  // namespace platform::sim
