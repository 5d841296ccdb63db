/*
 * Turns the two stored JSON values into one ordered word list without repeats, and such a list
 * back into JSON for the cleanup request. Loading fetches both settings and passes them on; each
 * element is parsed by itself, so a malformed one costs a log line and not the list. Sorting comes
 * before trimming and dropping repeats, because the order decides which of several equal words
 * survives. No state is kept between calls.
 */
#include "text/personal_dictionary.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "common/log.h"
#include "text/unicode.h"

namespace text::dictation_style {
namespace {

// A member that may be absent or null ("nothing") or a string; any other type
// makes the element malformed.
bool optional_text(const nlohmann::json& element, const char* key,
                   std::optional<std::string>& out) {
  const auto it = element.find(key);
  // `out` is not touched here, so a fresh entry keeps nullopt for an absent key and for a JSON
  // null alike.
  if (it == element.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// One wrong optional member rejects the whole element: {"word": "Kiln", "id": 7} gives nothing,
// while {"word": "Kiln", "id": null} gives an entry without an id. A blank word passes here and is
// dropped after the sort.
std::optional<PersonalDictionaryEntry> read_entry(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto word = element.find("word");
  if (word == element.end() || !word->is_string()) return std::nullopt;
  PersonalDictionaryEntry entry;
  entry.word = word->get<std::string>();
  if (!optional_text(element, "id", entry.id) ||
      !optional_text(element, "updatedAt", entry.updated_at) ||
      !optional_text(element, "spokenAs", entry.spoken_as)) {
    return std::nullopt;
  }
  return entry;
}

std::unordered_set<std::string> read_remembered_ids(const nlohmann::json& value) {
  std::unordered_set<std::string> ids;
  if (!value.is_array()) {
    // Null stands for a key that was never stored, so it is no reason for a log line; another
    // non-list type is.
    if (!value.is_null()) {
      common::log_err("Dictionary",
                      "\"rememberedDictionaryIds\" is not a list; no word counts as remembered.");
    }
    return ids;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i].is_string()) {
      ids.insert(value[i].get<std::string>());
    } else {
      common::log_err("Dictionary",
                      "Skipped remembered id " + std::to_string(i) + ": it is not a text.");
    }
  }
  return ids;
}

}  // namespace

std::vector<PersonalDictionaryEntry> personal_dictionary_from_values(
    const nlohmann::json& dictionary, const nlohmann::json& remembered_ids) {
  std::vector<PersonalDictionaryEntry> entries;
  if (!dictionary.is_array()) {
    if (!dictionary.is_null()) {
      common::log_err("Dictionary",
                      "\"personalDictionary\" is not a list; the dictionary is empty.");
    }
    return entries;
  }
  entries.reserve(dictionary.size());
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    if (auto entry = read_entry(dictionary[i])) {
      entries.push_back(std::move(*entry));
    } else {
      common::log_err("Dictionary", "Skipped stored word " + std::to_string(i) +
                                        ": it needs a text \"word\", and \"id\", \"updatedAt\" and "
                                        "\"spokenAs\" must be texts when present.");
    }
  }

  const std::unordered_set<std::string> remembered = read_remembered_ids(remembered_ids);
  // An entry without an id can't be matched, so it sorts with the entries that are not remembered.
  const auto is_remembered = [&](const PersonalDictionaryEntry& e) {
    return e.id && remembered.contains(*e.id);
  };
  // The sort must be stable: entries the comparison calls equal keep their stored order, and that
  // decides which duplicate is kept below.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const PersonalDictionaryEntry& a, const PersonalDictionaryEntry& b) {
                     const bool ra = is_remembered(a);
                     const bool rb = is_remembered(b);
                     if (ra != rb) return rb;  // the one added on the Dictionary page first
                     if (a.updated_at.has_value() != b.updated_at.has_value()) {
                       return a.updated_at.has_value();
                     }
                     // Text order equals time order only while the stamps share one format and
                     // offset: "2024-05-02T08:00:00Z" sorts before "2024-05-01T09:00:00Z", so the
                     // later one leads.
                     if (a.updated_at && b.updated_at) return *a.updated_at > *b.updated_at;
                     return false;
                   });

  std::vector<PersonalDictionaryEntry> kept;
  kept.reserve(entries.size());
  std::unordered_set<std::string> seen;
  for (auto& entry : entries) {
    const std::string_view word = unicode::trim(entry.word);
    if (word.empty()) continue;
    // " Kiln" and "kiln" both give the key "kiln"; the second is dropped along with its spoken
    // form, and the first keeps its own letter case.
    if (!seen.insert(unicode::to_lower(word)).second) continue;
    // The new string is built before the assignment, so `word` is not read while the text it views
    // is replaced. `word` must not be used after this.
    entry.word = std::string(word);
    if (entry.spoken_as) {
      const std::string_view spoken = unicode::trim(*entry.spoken_as);
      entry.spoken_as = spoken.empty() ? std::nullopt : std::optional<std::string>(spoken);
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

std::vector<PersonalDictionaryEntry> load_personal_dictionary(const SettingsReader& read) {
  if (!read) return {};
  const auto dictionary = read(kDictionaryKey);
  const auto remembered = read(kRememberedIdsKey);
  // A missing setting is passed on as JSON null, which gives an empty list without a log line.
  return personal_dictionary_from_values(dictionary ? *dictionary : nlohmann::json(),
                                         remembered ? *remembered : nlohmann::json());
}

// Trims again because the entries need not come from the loader. Order and repeats are left as
// given.
nlohmann::json dictionary_cleanup_form(const std::vector<PersonalDictionaryEntry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : entries) {
    const std::string_view word = unicode::trim(entry.word);
    if (word.empty()) continue;
    nlohmann::json form = nlohmann::json::object();
    form["word"] = std::string(word);
    const std::string_view spoken =
        entry.spoken_as ? unicode::trim(*entry.spoken_as) : std::string_view();
    form["spokenAs"] =
        spoken.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(spoken));
    out.push_back(std::move(form));
  }
  return out;
}

}  // namespace text::dictation_style
