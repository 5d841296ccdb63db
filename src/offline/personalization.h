// What the user told the program about themselves, gathered once per piece
// of on-device work and handed to the local models in two small JSON forms:
// the speech context (a language hint and the spellings a speech model should
// use) and the reference data (the user's details and dictionary, which the
// cleanup, editing, translation and Assistant prompts embed).
//
//   auto p = offline::Personalization::load(read, user);  // a snapshot; later changes are not seen
//   body["speech_context"] = p.speech_context();     // {"languageHint":"en","spellingsAndPhrases":[...]}
//   json refs = p.references();                      // {"appName":"Sorvane","dictionary":[...],"myDetails":{...}}
//   std::string fixed = p.correct_exact_aliases("ask zo vir about it");
//
// Bounds: the speech context holds at most 2,000 bytes of phrases (names
// cut to 240 characters, words 120, spoken forms 160, cue triggers 120) and a
// language hint of 16 characters; the reference data stays within a running
// size of 6,000 bytes of compact JSON and 80 dictionary entries, with every
// detail cut to 400 characters. "Characters" are Unicode scalar values.
//
// The user's details count only while they belong to the signed-in user
// (the owner rule of text/user_profile.h): another person's details
// never reach a model. Nothing here fails; unreadable settings and values of
// the wrong type give the defaults (language "en", no details, empty lists).
// Pure apart from the settings read; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/personal_dictionary.h"
#include "text/settings_source.h"
#include "text/spoken_snippets.h"

namespace offline {

inline constexpr std::string_view APP_NAME = "Sorvane";
inline constexpr std::string_view LANGUAGE_SETTING = "language";

inline constexpr size_t SPEECH_CONTEXT_BYTES = 2000;
inline constexpr size_t REFERENCE_BYTES = 6000;
inline constexpr size_t REFERENCE_DICTIONARY_ITEMS = 80;

// Runs of Unicode white space become one space, white space at the ends
// goes, and at most `budget` characters (scalar values) remain.
std::string clipped(std::string_view text, size_t budget);

struct Personalization {
  std::vector<text::dictation_style::PersonalDictionaryEntry> dictionary;
  std::vector<text::spoken_snippets::SpokenSnippetEntry> cues;
  std::string language = "en";  // "auto" for automatic detection
  // The details {"firstName", "lastName", "phone", "email", "address"}
  // (empty strings when they belong to someone else).
  nlohmann::json profile = nlohmann::json::object();

  // From `read`, the details counting only for `signed_in_user`.
  static Personalization load(const text::SettingsReader& read, std::optional<std::string_view> signed_in_user);

  // Compact JSON {"languageHint", "spellingsAndPhrases"}: the product name,
  // the user's name, the dictionary's words and spoken forms, the cues'
  // triggers, each once, until the next would pass 2,000 bytes.
  std::string speech_context() const;
  // {"appName": "Sorvane", "dictionary": [{"spokenAs", "word"}...], "myDetails": {...}}.
  nlohmann::json references() const;
  // `text` with each dictionary entry's spoken form and its word itself (any
  // letter case, whole words) replaced by the word as the dictionary spells it.
  std::string correct_exact_aliases(std::string_view text) const;
  static std::string correct_exact_aliases(const std::vector<text::dictation_style::PersonalDictionaryEntry>& dictionary,
                                           std::string_view text);
};

}  // namespace offline
