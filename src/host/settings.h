// The core's access to "settings.json", the one settings file shared by the
// core and every window (host/store.h keeps the open map).
//
//   bool dock = host::stored_bool("showInDock", true);
//   std::string device = host::stored_string("inputDevice", "");
//   auto saved = host::store_value("meetingDeviceId", id);   // on disk when ok
//
// Readers never fail: a missing key, a value of another type or a store that
// cannot be opened gives the default. Readers of other kinds (numbers snapped
// to a list, arrays of records) take `stored_setting` and check the type
// themselves, treating a wrong type as missing.
//
// Windows write with the write-and-announce rule: set, save, then emit
// "setting-changed" {key, value} to every window and the core, and only when
// the save succeeded (ui/src/bridge/settings.ts). `parse_setting_changed`
// reads that payload for the core's listener.
//
// Any thread. store_value blocks on the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace host {

inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view SETTING_CHANGED_EVENT = "setting-changed";

// The stored value when it is a JSON boolean, else `fallback`.
bool stored_bool(std::string_view key, bool fallback);
// The stored string, untrimmed, when it is a JSON string with at least one
// non-blank character, else `fallback`.
std::string stored_string(std::string_view key, std::string_view fallback);
// The stored value of any type; nothing when missing or the store cannot be opened.
std::optional<nlohmann::json> stored_setting(std::string_view key);

// Sets the key (replacing a value of any type) and saves the whole file. A
// failed save is logged and answered; the value stays in the open store and
// reaches the disk with the next save. Nothing is announced.
common::Status store_value(std::string_view key, nlohmann::json value);

// The payload of "setting-changed": both members are required.
struct SettingChangedPayload {
  std::string key;
  nlohmann::json value;
};
// Accepts {"key": string, "value": any} or the two-element array [key, value];
// anything else (a missing member, a key that is not a string) is nothing.
std::optional<SettingChangedPayload> parse_setting_changed(const nlohmann::json& payload);
nlohmann::json to_json(const SettingChangedPayload& payload);

}  // namespace host
