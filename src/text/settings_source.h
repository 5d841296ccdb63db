// How the text kit reads "settings.json": one function that gives the stored
// value of a key, read now.
//
//   text::SettingsReader read = host::stored_setting;   // the program's store
//   auto prefs = text::dictation_style::load_preferences(read);
//
// The reader answers nothing when the key is missing or the store cannot be
// opened; the text kit treats a JSON null like a missing key. Readers are
// called on whatever thread needs the value (finish thread, runtime tasks) and
// must be safe there. Nothing in the text kit caches a value, so a change made
// in any window counts from the next read.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace text {

using SettingsReader = std::function<std::optional<nlohmann::json>(std::string_view key)>;

}  // namespace text
