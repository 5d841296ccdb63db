#include "shell/platform_info.h"

#include <nlohmann/json.hpp>

#include "dictation/hotkey.h"

namespace shell::platform_info {

PlatformInfo current() {
  PlatformInfo info;
  info.platform = "macos";
  info.display_name = "macOS";
  info.desktop = "linux";
  info.default_hotkeys = {std::string(dictation::DEFAULT_DICTATION_HOTKEY),
                          std::string(dictation::DEFAULT_COMMAND_HOTKEY),
                          std::string(dictation::DEFAULT_TRANSLATE_HOTKEY)};
  info.capabilities.advanced_hotkeys = true;
  info.capabilities.fn_hotkey = true;
  info.capabilities.rich_clipboard = true;
  info.capabilities.media_control = true;
  info.capabilities.taskbar_visibility = false;
  return info;
}

nlohmann::ordered_json to_json(const PlatformInfo& info) {
  return {{"platform", info.platform},
          {"displayName", info.display_name},
          {"defaultHotkeys",
           {{"dictation", info.default_hotkeys.dictation},
            {"command", info.default_hotkeys.command},
            {"translate", info.default_hotkeys.translate}}},
          {"capabilities",
           {{"advancedHotkeys", info.capabilities.advanced_hotkeys},
            {"fnHotkey", info.capabilities.fn_hotkey},
            {"richClipboard", info.capabilities.rich_clipboard},
            {"mediaControl", info.capabilities.media_control},
            {"taskbarVisibility", info.capabilities.taskbar_visibility}}},
          {"desktop", info.desktop}};
}

ipc::OrderedAnswer get_platform_info(const ipc::Call&) { return to_json(current()); }

}  // namespace shell::platform_info
