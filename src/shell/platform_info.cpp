/*
 * Fills a fixed description of the platform and turns it into ordered JSON for the pages. The
 * command handler runs current() and to_json() afresh on each call, so callers share no state.
 */
#include "shell/platform_info.h"

#include <nlohmann/json.hpp>

#include "dictation/hotkey.h"

namespace shell::platform_info {

PlatformInfo current() {
  PlatformInfo info;
  info.platform = "macos";
  info.display_name = "macOS";
  info.desktop = "linux";
  // The braces fill the struct by position: dictation, command, translate. All three are strings,
  // so a swapped pair would still compile.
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
  // Built member by member: nested brace lists copy every inner value once
  // more per level, and every page asks for this as it loads.
  nlohmann::ordered_json hotkeys = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the sequence of these assignments is the order of the
  // members in the answer.
  hotkeys["dictation"] = info.default_hotkeys.dictation;
  hotkeys["command"] = info.default_hotkeys.command;
  hotkeys["translate"] = info.default_hotkeys.translate;
  nlohmann::ordered_json capabilities = nlohmann::ordered_json::object();
  capabilities["advancedHotkeys"] = info.capabilities.advanced_hotkeys;
  capabilities["fnHotkey"] = info.capabilities.fn_hotkey;
  capabilities["richClipboard"] = info.capabilities.rich_clipboard;
  capabilities["mediaControl"] = info.capabilities.media_control;
  capabilities["taskbarVisibility"] = info.capabilities.taskbar_visibility;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["platform"] = info.platform;
  out["displayName"] = info.display_name;
  // Moving hands over the finished object without copying its members; `hotkeys` must not be
  // relied on afterwards, nor `capabilities` after the next line.
  out["defaultHotkeys"] = std::move(hotkeys);
  out["capabilities"] = std::move(capabilities);
  out["desktop"] = info.desktop;
  return out;
}

ipc::OrderedAnswer get_platform_info(const ipc::Call&) { return to_json(current()); }

}  // namespace shell::platform_info
