// What the front end learns of the platform it runs on: its name, the default
// hotkeys, what the platform can do and the desktop it runs on (the command
// get_platform_info).
//
//   auto info = shell::platform_info::current();   // constant; any thread
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "ipc/dispatcher.h"

namespace shell::platform_info {

// The hotkeys a fresh installation uses, and what start-up falls back to when
// a stored hotkey is missing or cannot be registered.
struct DefaultHotkeys {
  std::string dictation;
  std::string command;
  std::string translate;
};

struct PlatformCapabilities {
  bool advanced_hotkeys = false;    // side-specific modifiers and modifier-only hotkeys
  bool fn_hotkey = false;           // the Fn key may be part of a hotkey
  bool rich_clipboard = false;      // HTML and RTF on the pasteboard
  bool media_control = false;       // pausing music while dictating
  bool taskbar_visibility = false;  // a taskbar switch in place of the Dock one
};

struct PlatformInfo {
  std::string platform;      // "macos"
  std::string display_name;  // "macOS"
  // The desktop the pages run on, whose keys and places they name ("linux":
  // Ctrl, Alt, Super, "this computer", the panel). The page rules follow
  // `platform`.
  std::string desktop;
  DefaultHotkeys default_hotkeys;
  PlatformCapabilities capabilities;
};

PlatformInfo current();

// {platform, displayName, defaultHotkeys {dictation, command, translate},
//  capabilities {advancedHotkeys, fnHotkey, richClipboard, mediaControl, taskbarVisibility}, desktop}
// Members in that order.
nlohmann::ordered_json to_json(const PlatformInfo& info);

// The command body (sync, no arguments, never fails).
ipc::OrderedAnswer get_platform_info(const ipc::Call& call);

}  // namespace shell::platform_info
