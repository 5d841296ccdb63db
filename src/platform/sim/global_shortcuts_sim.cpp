#include "platform/sim/global_shortcuts_sim.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

uint32_t modifier_bit(const std::string& name) {
  if (name == "command" || name == "cmd" || name == "meta" || name == "super") return SHORTCUT_COMMAND;
  if (name == "option" || name == "alt") return SHORTCUT_OPTION;
  if (name == "shift") return SHORTCUT_SHIFT;
  if (name == "control" || name == "ctrl") return SHORTCUT_CONTROL;
  return 0;
}

// Lower-case key name -> canonical name; nothing when the key is unknown.
std::optional<std::string> canonical_key(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return name;
    return std::nullopt;
  }
  static const std::map<std::string, std::string> named = {
      {"space", "Space"},         {"enter", "Enter"},         {"return", "Enter"},
      {"tab", "Tab"},             {"escape", "Escape"},       {"esc", "Escape"},
      {"backspace", "Backspace"}, {"delete", "Delete"},       {"up", "ArrowUp"},
      {"arrowup", "ArrowUp"},     {"down", "ArrowDown"},      {"arrowdown", "ArrowDown"},
      {"left", "ArrowLeft"},      {"arrowleft", "ArrowLeft"}, {"right", "ArrowRight"},
      {"arrowright", "ArrowRight"}, {"home", "Home"},         {"end", "End"},
      {"pageup", "PageUp"},       {"pagedown", "PageDown"},   {"comma", "Comma"},
      {"period", "Period"},       {"slash", "Slash"},         {"semicolon", "Semicolon"},
      {"quote", "Quote"},         {"bracketleft", "BracketLeft"}, {"bracketright", "BracketRight"},
      {"backslash", "Backslash"}, {"minus", "Minus"},         {"equal", "Equal"},
      {"backquote", "Backquote"},
  };
  if (auto it = named.find(name); it != named.end()) return it->second;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
  }
  return std::nullopt;
}

common::Error invalid(std::string_view text, const std::string& why) {
  return common::Error("invalid_shortcut", "\"" + std::string(text) + "\" is not a shortcut: " + why);
}

}  // namespace

std::string Shortcut::text() const {
  std::string out;
  if (modifiers & SHORTCUT_COMMAND) out += "Command+";
  if (modifiers & SHORTCUT_OPTION) out += "Option+";
  if (modifiers & SHORTCUT_SHIFT) out += "Shift+";
  if (modifiers & SHORTCUT_CONTROL) out += "Control+";
  return out + key;
}

namespace sim {
namespace {

common::Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view piece = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                                      : plus - start));
    if (piece.empty()) return invalid(text, "an empty part");
    const std::string name = lower(piece);
    if (uint32_t bit = modifier_bit(name)) {
      out.modifiers |= bit;
    } else {
      auto key = canonical_key(name);
      if (!key) return invalid(text, "unknown key \"" + std::string(piece) + "\"");
      if (have_key) return invalid(text, "more than one key");
      out.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return invalid(text, "no key");
  return out;
}

class SimGlobalShortcutsImpl final : public SimGlobalShortcuts {
 public:
  explicit SimGlobalShortcutsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<Shortcut> parse(std::string_view text) const override { return parse_shortcut(text); }

  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = taken_.find(shortcut.text()); it != taken_.end()) {
      log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}, {"refused", "taken"}});
      return common::Error("shortcut_taken", shortcut.text() + " is already used by " + it->second + ".");
    }
    if (find(shortcut) != registered_.end()) {
      log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}, {"refused", "registered"}});
      return common::Error("already_registered", shortcut.text() + " is already registered.");
    }
    registered_.push_back({shortcut, std::move(handler)});
    log_->record("global_shortcuts", {{"call", "register"}, {"shortcut", shortcut.text()}});
    return common::ok_status();
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = find(shortcut);
    log_->record("global_shortcuts", {{"call", "unregister"}, {"shortcut", shortcut.text()}});
    if (it == registered_.end()) {
      return common::Error("not_registered", shortcut.text() + " is not registered.");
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
    return {{"registered", reg}, {"takenByOthers", taken}};
  }

  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    auto shortcut = parse(c.value("shortcut", ""));
    if (!shortcut) return shortcut.take_error();
    if (action == "press" || action == "release") {
      bool delivered = action == "press" ? press(*shortcut) : release(*shortcut);
      if (!delivered) return common::Error("not_registered", shortcut->text() + " is not registered.");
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
    return common::Error("invalid_control", "global_shortcuts takes the actions press, release, take and free");
  }

 private:
  struct Registration {
    Shortcut shortcut;
    ShortcutHandler handler;
  };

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
