// Where the system keeps the keyboard shortcuts that other programs and the
// system itself already use: the raw sources the hotkey conflict check reads
// (dictation/hotkey_conflicts.h turns them into owners).
//
//   auto& sources = app.desktop().system_shortcuts();
//   if (sources.known()) {
//     auto version = sources.product_version();          // "15.3", nothing when the probe failed
//     auto prefs = sources.symbolic_hotkeys_export();    // JSON text of the symbolic-hotkey preferences
//     bool chatgpt = sources.application_installed("ChatGPT.app");
//   }
//
// Nothing here runs a shell or a program found through PATH. Any thread; each
// call reads afresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SystemShortcuts {
 public:
  virtual ~SystemShortcuts() = default;
  // False on a desktop whose shortcut sources this program cannot read: no
  // combination then has a known owner.
  virtual bool known() const = 0;
  // The system's product version as it reports it ("15.3"); nothing when it
  // cannot be asked.
  virtual std::optional<std::string> product_version() const = 0;
  // The symbolic-hotkey preferences as a JSON document (an object with
  // "AppleSymbolicHotKeys"); nothing when they cannot be read.
  virtual std::optional<std::string> symbolic_hotkeys_export() const = 0;
  // Whether an application bundle of this name ("ChatGPT.app") is installed
  // for every user or in the user's own applications folder.
  virtual bool application_installed(std::string_view bundle) const = 0;
};

// The sources of a desktop whose shortcuts are not read (a Linux desktop):
// known() is false.
std::shared_ptr<SystemShortcuts> unread_system_shortcuts();

}  // namespace platform
