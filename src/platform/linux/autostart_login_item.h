// Launch at login on a Linux desktop: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/com.tenwick.sorvane.desktop", with
// XDG_CONFIG_HOME defaulting to "$HOME/.config") that starts the program's own
// executable when the user's session begins.
//
//   auto item = platform::autostart_login_item();
//   if (auto err = item->register_app()) log("refused with error " + std::to_string(*err));
//
// Status: Enabled while the entry exists and is not switched off ("Hidden=true"
// or "X-GNOME-Autostart-enabled=false", as a desktop's session settings do it);
// NotRegistered otherwise. Errors are errno values; the entry is written to a
// temporary file and renamed, so a failed write leaves the previous state.
// Any thread; every call reads or writes the file system and returns at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/login_item.h"

namespace platform {

// The autostart entry's path for the current environment; nothing without
// XDG_CONFIG_HOME and HOME.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry's text for an executable at `program` (an absolute path), its
// Exec line quoted as desktop entries require.
std::string autostart_entry_text(const std::filesystem::path& program);

// `program` is the executable the entry starts; empty means this process's own
// (/proc/self/exe).
std::shared_ptr<LoginItem> autostart_login_item(std::filesystem::path program = {});

}  // namespace platform
