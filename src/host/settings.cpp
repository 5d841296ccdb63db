/*
 * Reads and writes single settings in the shared store and converts the change payload to and from
 * JSON. The typed readers build on stored_setting and check the type before converting, so a
 * mismatch gives the fallback and not an exception. Writing goes through open, set and save in
 * that order, and the first step to fail is logged and returned.
 */
#include "host/settings.h"

#include <cctype>

#include "common/log.h"
#include "host/store.h"

namespace host {
namespace {

bool blank(const std::string& s) {
  // The unsigned type matters: std::isspace is undefined for negative values, which bytes of UTF-8
  // text can be in a plain char.
  for (unsigned char c : s) {
    if (!std::isspace(c)) return false;
  }
  // An empty string counts as blank too.
  return true;
}

}  // namespace

std::optional<nlohmann::json> stored_setting(std::string_view key) {
  auto store = host::store::open(SETTINGS_FILE);
  if (!store) return std::nullopt;
  return (*store)->get(key);
}

bool stored_bool(std::string_view key, bool fallback) {
  auto value = stored_setting(key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string stored_string(std::string_view key, std::string_view fallback) {
  auto value = stored_setting(key);
  if (!value || !value->is_string()) return std::string(fallback);
  const auto& text = value->get_ref<const std::string&>();
  // " mic " comes back with its spaces, while "  " gives the fallback.
  return blank(text) ? std::string(fallback) : text;
}

common::Status store_value(std::string_view key, nlohmann::json value) {
  auto store = host::store::open(SETTINGS_FILE);
  if (!store) {
    common::log_err("Settings", "could not store " + std::string(key) + ": " + store.error().message);
    return store.take_error();
  }
  if (auto stored = (*store)->set(std::string(key), std::move(value)); !stored) {
    common::log_err("Settings", "could not store " + std::string(key) + ": " + stored.error().message);
    return stored;
  }
  auto saved = (*store)->save();
  if (!saved) common::log_err("Settings", "could not save " + std::string(key) + ": " + saved.error().message);
  return saved;
}

std::optional<SettingChangedPayload> parse_setting_changed(const nlohmann::json& payload) {
  if (payload.is_object()) {
    auto key = payload.find("key");
    auto value = payload.find("value");
    // Only the presence of the value is required, so a JSON null passes as a value.
    if (key == payload.end() || value == payload.end() || !key->is_string()) return std::nullopt;
    return SettingChangedPayload{key->get<std::string>(), *value};
  }
  if (payload.is_array() && payload.size() == 2 && payload[0].is_string()) {
    return SettingChangedPayload{payload[0].get<std::string>(), payload[1]};
  }
  return std::nullopt;
}

nlohmann::json to_json(const SettingChangedPayload& payload) {
  // Each inner pair starts with a string, so the JSON library builds an object here and not nested
  // arrays.
  return {{"key", payload.key}, {"value", payload.value}};
}

}  // namespace host
