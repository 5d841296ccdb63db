/*
 * Provides the two GlobalShortcuts implementations a Wayland session uses, and works out from the
 * environment which desktop is running. The first merely keeps a list of shortcuts and turns
 * bindings into commands for the desktop to run, in the syntax its desktop name selects and with
 * the program path written into them. The second joins two implementations: the first of the pair
 * gives the answers, and the other is handed the registrations the first accepted. The factory
 * functions at the end hide both classes behind the interface.
 */
#include "platform/linux/wayland_shortcuts.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <filesystem>

#include "platform/ascii_text.h"
#include "platform/linux/desktop_bindings.h"
#include "platform/linux/desktop_shortcuts.h"

namespace platform {
namespace {

// The handler given at registration is not kept, so nothing here can call it. The mutex guards the
// list alone; the two strings are const and are read without it.
class DesktopCommandShortcuts final : public GlobalShortcuts {
 public:
  DesktopCommandShortcuts(std::string desktop, std::string program)
      : desktop_(std::move(desktop)), program_(std::move(program)) {}

  common::Result<Shortcut> parse(std::string_view text) const override { return parse_shortcut(text); }

  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler) override {
    std::lock_guard lock(mutex_);
    // A duplicate is refused, so the list holds a shortcut at most once and a single unregister
    // removes it completely.
    if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
      return common::Error("already_registered", shortcut.text() + " is already registered");
    }
    registered_.push_back(shortcut);
    return common::ok_status();
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    auto it = std::find(registered_.begin(), registered_.end(), shortcut);
    if (it == registered_.end()) return common::Error("not_registered", shortcut.text() + " is not registered");
    registered_.erase(it);
    return common::ok_status();
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
  }

  // Returns a copy made under the lock, so the caller can walk it while other threads register.
  std::vector<Shortcut> registered() const override {
    std::lock_guard lock(mutex_);
    return registered_;
  }

  ShortcutWay way() const override { return {ShortcutRoute::DesktopCommand, desktop_}; }

  std::vector<std::string> command_binding_lines(const std::vector<CommandBinding>& bindings) const override {
    std::vector<std::string> out;
    for (const auto& b : bindings) {
      // GNOME gets no lines because its bindings are installed by add_command_bindings instead; a
      // name other than "hyprland" and "gnome" gets sway's syntax.
      auto lines = desktop_ == "hyprland" ? hyprland_binding_lines(b.role, b.shortcut, program_)
                   : desktop_ == "gnome"  ? std::vector<std::string>{}
                                          : sway_binding_lines(b.role, b.shortcut, program_);
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  }

  common::Status add_command_bindings(const std::vector<CommandBinding>& bindings) override {
    // Other desktops keep the base class's answer; only GNOME's settings are written from here.
    if (desktop_ != "gnome") return GlobalShortcuts::add_command_bindings(bindings);
    std::vector<GnomeHotkeyBinding> gnome;
    for (const auto& b : bindings) {
      // The entries are gathered first and installed in one call, which alone decides the status
      // returned.
      gnome.push_back({b.role, b.name, hotkey_command(program_, b.role, "toggle"), gnome_accelerator(b.shortcut)});
    }
    return install_gnome_hotkey_bindings(gnome, desktop_shortcut_places_from_environment("").gsettings_keyfile);
  }

 private:
  const std::string desktop_;
  const std::string program_;
  mutable std::mutex mutex_;
  std::vector<Shortcut> registered_;
};

// Holds no list of its own: a shortcut that `also_` refused still counts as registered, because
// queries go to `primary_`.
class CombinedShortcuts final : public GlobalShortcuts {
 public:
  CombinedShortcuts(std::shared_ptr<GlobalShortcuts> primary, std::shared_ptr<GlobalShortcuts> also)
      : primary_(std::move(primary)), also_(std::move(also)) {}

  common::Result<Shortcut> parse(std::string_view text) const override { return primary_->parse(text); }

  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    // The handler is copied here and moved only afterwards, since both parts may need it. `also_`
    // is tried only after `primary_` accepted, so a refused shortcut leaves nothing registered in
    // the second part.
    auto st = primary_->register_shortcut(shortcut, handler);
    if (st) (void)also_->register_shortcut(shortcut, std::move(handler));
    return st;
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    // Asked first because `also_` may have refused this shortcut earlier. Its registration goes
    // before the primary's, whatever the primary then answers.
    if (also_->is_registered(shortcut)) (void)also_->unregister_shortcut(shortcut);
    return primary_->unregister_shortcut(shortcut);
  }

  bool is_registered(const Shortcut& shortcut) const override { return primary_->is_registered(shortcut); }
  std::vector<Shortcut> registered() const override { return primary_->registered(); }
  ShortcutWay way() const override { return primary_->way(); }
  std::vector<std::string> command_binding_lines(const std::vector<CommandBinding>& bindings) const override {
    return primary_->command_binding_lines(bindings);
  }
  common::Status add_command_bindings(const std::vector<CommandBinding>& bindings) override {
    return primary_->add_command_bindings(bindings);
  }
  std::optional<std::string> assigned_trigger(const Shortcut& shortcut) const override {
    return primary_->assigned_trigger(shortcut);
  }

 private:
  const std::shared_ptr<GlobalShortcuts> primary_;
  const std::shared_ptr<GlobalShortcuts> also_;
};

// Compares whole colon-separated parts. For "ubuntu:gnome" and "gnome" the first pass compares
// "ubuntu" and moves start to 7, the second finds "gnome". A longer part such as "gnome-classic"
// does not match.
bool names(const std::string& desktops, std::string_view name) {
  size_t start = 0;
  while (start <= desktops.size()) {
    const size_t colon = desktops.find(':', start);
    const std::string part = desktops.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (part == name) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

}  // namespace

std::string wayland_desktop_from_environment() {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  // Lower case lets "GNOME" match the names below; an unset variable counts as empty.
  const std::string desktops = ascii::lower(current ? current : "");
  if (names(desktops, "gnome")) return "gnome";
  if (names(desktops, "kde")) return "kde";
  if (names(desktops, "sway")) return "sway";
  if (names(desktops, "hyprland")) return "hyprland";
  const auto given = [](const char* variable) {
    const char* v = std::getenv(variable);
    return v != nullptr && *v != '\0';
  };
  // The two variables are consulted only when XDG_CURRENT_DESKTOP is unset or empty. A desktop
  // that is named but not known here gives "", even with SWAYSOCK set.
  if (desktops.empty() && given("SWAYSOCK")) return "sway";
  if (desktops.empty() && given("HYPRLAND_INSTANCE_SIGNATURE")) return "hyprland";
  return "";
}

std::shared_ptr<GlobalShortcuts> desktop_command_shortcuts(std::string desktop, std::string program) {
  return std::make_shared<DesktopCommandShortcuts>(std::move(desktop), std::move(program));
}

std::string running_program_path() {
  std::error_code ec;
  // The error_code form does not throw; when the link cannot be read, the bare program name is
  // used and finding it is left to whoever runs the command.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("sorvane") : exe.string();
}

std::shared_ptr<GlobalShortcuts> combined_shortcuts(std::shared_ptr<GlobalShortcuts> primary,
                                                    std::shared_ptr<GlobalShortcuts> also) {
  return std::make_shared<CombinedShortcuts>(std::move(primary), std::move(also));
}

}  // namespace platform
