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
//   auto bound = sources.desktop_shortcuts();             // a Linux desktop's own: {"Openbox (ShowMenu)", Alt+Space}, ...
//   auto holder = sources.held_by(shortcut);              // "the window manager" when the display refuses it to us
//
// Nothing here runs a shell or a program found through PATH. Any thread; each
// call reads afresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcuts.h"

namespace platform {

// A shortcut a desktop keeps for itself: who uses it ("GNOME (Activate the
// window menu)") and the combination.
struct DesktopShortcut {
  std::string owner;
  Shortcut shortcut;
  bool operator==(const DesktopShortcut&) const = default;
};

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

  // The shortcuts the desktop binds for itself (its window manager's and its
  // own), read where the desktop keeps them; empty where none are read.
  virtual std::vector<DesktopShortcut> desktop_shortcuts() const { return {}; }
  // Who holds the combination so that this program cannot have it (on X11:
  // a grab the display refuses), as a name for the conflict ("the window
  // manager"); nothing when it is free or cannot be told. A combination the
  // program holds itself is free.
  virtual std::optional<std::string> held_by(const Shortcut& shortcut) const {
    (void)shortcut;
    return std::nullopt;
  }
};

// The sources of a desktop whose shortcuts are not read: known() is false and
// nothing is bound or held.
std::shared_ptr<SystemShortcuts> unread_system_shortcuts();

}  // namespace platform
