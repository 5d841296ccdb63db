/*
 * Gathers the user's language, details, dictionary and cues into one snapshot and shapes it for
 * the local models. load fills the fields through the settings reader; speech_context and
 * references then work from the snapshot alone, clipping each text and stopping at a size limit.
 * correct_exact_aliases uses the same dictionary on finished text, by way of the snippet
 * expansion.
 */
#include "offline/personalization.h"

#include <set>

#include "offline/transport.h"
#include "text/dictation_style.h"
#include "text/unicode.h"
#include "text/user_profile.h"

namespace offline {
namespace {

using nlohmann::json;

// These limits count characters, while SPEECH_CONTEXT_BYTES and REFERENCE_BYTES count bytes, so
// accented text reaches the byte limits sooner.
constexpr size_t NAME_CHARS = 240;
constexpr size_t WORD_CHARS = 120;
constexpr size_t SPOKEN_CHARS = 160;
constexpr size_t TRIGGER_CHARS = 120;
constexpr size_t LANGUAGE_CHARS = 16;
constexpr size_t DETAIL_CHARS = 400;

// The profile's value of `key` when it is a string, else "".
std::string profile_text(const json& profile, const char* key) {
  if (!profile.is_object()) return {};
  auto it = profile.find(key);
  return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string clipped(std::string_view text, size_t budget) {
  const std::string joined = text::unicode::join_words(text);
  size_t at = 0;
  // Moves on by one whole character at a time, so the cut never splits a UTF-8 sequence. With
  // budget 3, "né  e" is joined to "né e" and cut after the space, at byte 4.
  for (size_t kept = 0; kept < budget && at < joined.size(); ++kept) text::unicode::decode_next(joined, at);
  return joined.substr(0, at);
}

Personalization Personalization::load(const text::SettingsReader& read, std::optional<std::string_view> signed_in_user) {
  Personalization p;
  if (!read) return p;
  // A missing or non-string setting leaves the default "en" in place.
  if (auto language = read(LANGUAGE_SETTING); language && language->is_string()) {
    const auto& value = language->get_ref<const std::string&>();
    p.language = text::dictation_style::is_auto_detect_language(value) ? std::string("auto") : value;
  }
  p.profile = text::user_profile::to_json(text::user_profile::read_owned(read, signed_in_user));
  p.dictionary = text::dictation_style::load_personal_dictionary(read);
  p.cues = text::spoken_snippets::load_spoken_snippets(read);
  return p;
}

std::string Personalization::speech_context() const {
  // The order is the priority: when the bytes run out, the cues at the end are lost first and the
  // product name last.
  std::vector<std::string> candidates = {std::string(APP_NAME)};
  // With no names this is a single space, which the blank test drops; with only one name, clipped
  // removes the spare space.
  const std::string name = profile_text(profile, "firstName") + " " + profile_text(profile, "lastName");
  if (!text::unicode::is_blank(name)) candidates.push_back(clipped(name, NAME_CHARS));
  for (const auto& entry : dictionary) {
    candidates.push_back(clipped(entry.word, WORD_CHARS));
    if (entry.spoken_as) candidates.push_back(clipped(*entry.spoken_as, SPOKEN_CHARS));
  }
  for (const auto& cue : cues) candidates.push_back(clipped(cue.trigger, TRIGGER_CHARS));

  json kept = json::array();
  std::set<std::string> seen;
  size_t bytes = 0;
  for (auto& phrase : candidates) {
    // Repeats are found by exact bytes, after clipping, and use up none of the budget.
    if (phrase.empty() || seen.count(phrase) > 0) continue;
    // The first phrase that does not fit ends the list, shorter ones after it too.
    if (bytes + phrase.size() > SPEECH_CONTEXT_BYTES) break;
    bytes += phrase.size();
    // Must come before the move below, which leaves phrase without its text.
    seen.insert(phrase);
    kept.push_back(std::move(phrase));
  }
  return compact(json{{"languageHint", clipped(language, LANGUAGE_CHARS)}, {"spellingsAndPhrases", std::move(kept)}});
}

json Personalization::references() const {
  json details = json::object();
  for (const char* key : {"firstName", "lastName", "email", "phone", "address"}) {
    const std::string value = profile_text(profile, key);
    if (!text::unicode::is_blank(value)) details[key] = clipped(value, DETAIL_CHARS);
  }
  json out = {{"appName", APP_NAME}, {"myDetails", std::move(details)}, {"dictionary", json::array()}};
  // Starts from the details and an empty dictionary, so long details leave less room for entries.
  size_t size = compact(out).size();
  for (size_t i = 0; i < dictionary.size() && i < REFERENCE_DICTIONARY_ITEMS; ++i) {
    const auto& entry = dictionary[i];
    json item = {{"word", clipped(entry.word, WORD_CHARS)},
                 {"spokenAs", entry.spoken_as ? json(clipped(*entry.spoken_as, SPOKEN_CHARS)) : json(nullptr)}};
    size += compact(item).size();
    // The item that passes the limit is dropped along with all later ones: at 5,980 bytes, an item
    // of 20 still fits and one of 21 ends the list.
    if (size > REFERENCE_BYTES) break;
    out["dictionary"].push_back(std::move(item));
  }
  return out;
}

std::string Personalization::correct_exact_aliases(std::string_view text) const {
  return correct_exact_aliases(dictionary, text);
}

std::string Personalization::correct_exact_aliases(
    const std::vector<text::dictation_style::PersonalDictionaryEntry>& dictionary, std::string_view text) {
  std::vector<text::spoken_snippets::SpokenSnippetEntry> pairs;
  for (const auto& entry : dictionary) {
    if (entry.spoken_as && !text::unicode::is_blank(*entry.spoken_as)) pairs.push_back({*entry.spoken_as, entry.word});
    // Pairing the word with itself corrects its letter case. For the word "NaCl" spoken as
    // "nackle", both "nackle" and "nacl" become "NaCl".
    pairs.push_back({entry.word, entry.word});
  }
  return text::spoken_snippets::expand(text, pairs);
}

}  // namespace offline
