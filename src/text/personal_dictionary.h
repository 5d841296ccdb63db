// The personal dictionary as the recognizer, the cleanup and the on-device
// engine use it: one fixed order, blank and duplicate words dropped, words and
// spoken forms trimmed.
//
//   auto words = text::dictation_style::load_personal_dictionary(read_setting);
//   request["dictionary"] = text::dictation_style::dictionary_cleanup_form(words);
//
// Order: entries not listed in "rememberedDictionaryIds" (those added through
// the tray's Fix spelling action) first; then entries with "updatedAt" before
// those without, later "updatedAt" first (compared as text); otherwise the
// stored order. Of entries with the same trimmed word ignoring letter case the
// first in that order is kept. There is no limit on the count; consumers cut.
//
// Never fails; reads the store anew on every call; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/settings_source.h"

namespace text::dictation_style {

struct PersonalDictionaryEntry {
  std::optional<std::string> id;          // "id"
  std::optional<std::string> updated_at;  // "updatedAt", ISO 8601 text
  std::string word;                       // "word"
  std::optional<std::string> spoken_as;   // "spokenAs"; may list several forms, comma-separated

  bool operator==(const PersonalDictionaryEntry&) const = default;
};

inline constexpr std::string_view kDictionaryKey = "personalDictionary";
inline constexpr std::string_view kRememberedIdsKey = "rememberedDictionaryIds";

// The dictionary of the stored "personalDictionary" and
// "rememberedDictionaryIds" values (JSON null for a missing key). Elements
// that are not objects with a string "word" and, where present, string or null
// "id", "updatedAt" and "spokenAs" are skipped with a "[Dictionary]" line on
// standard error; so are remembered ids that are not strings. The rest counts.
std::vector<PersonalDictionaryEntry> personal_dictionary_from_values(
    const nlohmann::json& dictionary, const nlohmann::json& remembered_ids);
std::vector<PersonalDictionaryEntry> load_personal_dictionary(const SettingsReader& read);

// [{"word": trimmed word, "spokenAs": trimmed form or null}, ...] for the
// cleanup request; entries with a blank word are left out.
nlohmann::json dictionary_cleanup_form(const std::vector<PersonalDictionaryEntry>& entries);

}  // namespace text::dictation_style
