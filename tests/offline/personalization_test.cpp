// What the local models learn of the user: the speech context and the
// reference data within their budgets, the owner rule for the user's
// details, and the exact dictionary corrections.
#include "offline/personalization.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

constexpr const char* USER = "user-1";

// The lambda owns its copy of the settings, so the reader stays usable after the argument is gone.
// A missing key gives nullopt, while a stored null comes back as a JSON null.
text::SettingsReader reader(json settings) {
  return [settings = std::move(settings)](std::string_view key) -> std::optional<json> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    return *it;
  };
}

// The index in front makes each word different, so none is lost as a duplicate. The length must be
// no shorter than that prefix (3 characters for "99-"), or the unsigned subtraction wraps round to
// a huge fill.
json words(size_t count, size_t length, char fill = 'w') {
  json out = json::array();
  for (size_t i = 0; i < count; ++i) {
    std::string word = std::to_string(i) + "-";
    word += std::string(length - word.size(), fill);
    out.push_back({{"word", word}});
  }
  return out;
}

// The phone is nothing but blanks, and the details expected below have no phone entry at all.
const json PROFILE = {{"firstName", "Ada"}, {"lastName", "Lovelace"}, {"email", "ada@example.com"},
                      {"phone", "  "}, {"address", "1 Analytical Row"}};

TEST(PersonalizationTest, WithoutSettingsOnlyTheProductNameAndEnglish) {
  const auto p = offline::Personalization::load(reader(json::object()), std::nullopt);
  EXPECT_EQ(p.language, "en");
  EXPECT_EQ(p.speech_context(), R"({"languageHint":"en","spellingsAndPhrases":["Sorvane"]})");
  EXPECT_EQ(p.references(), (json{{"appName", "Sorvane"}, {"dictionary", json::array()}, {"myDetails", json::object()}}));

  // A stored value that is not a string (7) falls back to "en" like a missing one, while an empty
  // one means "auto". The long name is cut to 16 characters, which here leaves a space at the end.
  const std::vector<std::pair<json, std::string>> languages = {
      {"system", "auto"}, {" AUTO ", "auto"}, {"", "auto"}, {7, "en"}, {"fr-CA", "fr-CA"},
      {"a language name far too long", "a language name "}};
  for (const auto& [stored, hint] : languages) {
    const auto q = offline::Personalization::load(reader({{"language", stored}}), std::nullopt);
    EXPECT_EQ(json::parse(q.speech_context())["languageHint"], hint) << stored;
  }
}

TEST(PersonalizationTest, BudgetsAndTheOwnerRule) {
  struct Row {
    const char* name;
    json settings;
    // With no owner recorded, the details are used even when nobody is signed in. A recorded owner
    // has to match this user, or both the name phrase and the details are left out.
    std::optional<std::string> signed_in;
    size_t phrases;             // in the speech context
    std::string last_phrase;
    size_t dictionary;          // entries in the reference data
    json details;
  };
  json cue_after = json::array({{{"trigger", "ok"}, {"expansion", "Okay."}}});
  const json mine = {{"firstName", "Ada"}, {"lastName", "Lovelace"}, {"email", "ada@example.com"},
                     {"address", "1 Analytical Row"}};
  // In the 6,000-byte row the words are cut to 120 characters for the speech context too: 7 + 16 x
  // 120 = 1,927 bytes, and one more would make 2,047, hence 17 phrases with "Sorvane". The cap of
  // 80 applies to the reference data alone: 100 words of 6 bytes and "Sorvane" come to 607 bytes,
  // so all 101 are phrases.
  const std::vector<Row> rows = {
      // "Sorvane" (7 bytes) and 19 words of 100 bytes make 1,907; the 20th would pass 2,000, so the list
      // ends there and the short cue after it is left out too.
      {"speech context stops at the first phrase past 2,000 bytes",
       {{"personalDictionary", words(25, 100)}, {"spokenSnippets", cue_after}}, std::nullopt, 20,
       words(25, 100)[18]["word"], 25, json::object()},
      // Each entry {"spokenAs":null,"word":<120 characters>} adds 147 bytes to a base of 52: 40 fit.
      {"reference data stops at a running size of 6,000 bytes", {{"personalDictionary", words(60, 300)}},
       std::nullopt, 17, std::string(words(60, 300)[15]["word"]).substr(0, 120), 40, json::object()},
      {"at most 80 dictionary entries", {{"personalDictionary", words(100, 6)}}, std::nullopt, 101,
       words(100, 6)[99]["word"], 80, json::object()},
      {"details of the signed-in owner", {{"userProfile", PROFILE}, {"accountUserProfileOwnerUserId", USER}}, USER, 2,
       "Ada Lovelace", 0, mine},
      {"details without an owner recorded", {{"userProfile", PROFILE}}, std::nullopt, 2, "Ada Lovelace", 0, mine},
      {"details of another account", {{"userProfile", PROFILE}, {"accountUserProfileOwnerUserId", "user-2"}}, USER, 1,
       "Sorvane", 0, json::object()},
      {"an owner recorded, nobody signed in", {{"userProfile", PROFILE}, {"accountUserProfileOwnerUserId", USER}},
       std::nullopt, 1, "Sorvane", 0, json::object()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = offline::Personalization::load(
        reader(row.settings), row.signed_in ? std::optional<std::string_view>(*row.signed_in) : std::nullopt);
    const json context = json::parse(p.speech_context());
    const json& phrases = context["spellingsAndPhrases"];
    ASSERT_EQ(phrases.size(), row.phrases);
    EXPECT_EQ(phrases.back(), row.last_phrase);
    size_t bytes = 0;
    for (const auto& phrase : phrases) bytes += phrase.get<std::string>().size();
    EXPECT_LE(bytes, offline::SPEECH_CONTEXT_BYTES);
    const json refs = p.references();
    EXPECT_EQ(refs["dictionary"].size(), row.dictionary);
    EXPECT_EQ(refs["myDetails"], row.details);
  }
}

TEST(PersonalizationTest, PhrasesAreCutAndKeptOnce) {
  const json settings = {
      {"userProfile", {{"firstName", "Ada"}}},
      {"personalDictionary",
       json::array({{{"word", "Sorvane"}}, {{"word", "Kubernetes"}, {"spokenAs", "cube an eighties"}},
                    {{"word", std::string(130, 'k')}}})},
      {"spokenSnippets", json::array({{{"trigger", "my  address"}, {"expansion", "1 Analytical Row"}},
                                      {{"trigger", "kubernetes"}, {"expansion", "K8s"}}})}};
  const auto p = offline::Personalization::load(reader(settings), std::nullopt);
  // The order is product name, user's name, each dictionary word followed by its spoken form, then
  // the triggers; expansions are left out. The second "Sorvane" is dropped, but "kubernetes" stays
  // beside "Kubernetes", so duplicates are matched with their case.
  EXPECT_EQ(json::parse(p.speech_context())["spellingsAndPhrases"],
            json::array({"Sorvane", "Ada", "Kubernetes", "cube an eighties", std::string(120, 'k'), "my address",
                         "kubernetes"}));
  // The index is 1 because the dictionary keeps its own "Sorvane" entry, although the phrase list
  // shows that word once.
  EXPECT_EQ(p.references()["dictionary"][1], (json{{"spokenAs", "cube an eighties"}, {"word", "Kubernetes"}}));
}

TEST(PersonalizationTest, ClippedCollapsesWhiteSpaceAndCountsCharacters) {
  // The budget applies after white space is collapsed and counts characters, not bytes: in the
  // third row the accented letter counts as one, the no-break space becomes a plain one, and "w"
  // is the 7th character.
  const std::vector<std::tuple<std::string, size_t, std::string>> rows = {
      {"\tone  two\t\tthree ", 5, "one t"},
      {"\tone  two\t\tthree ", 100, "one two three"},
      {"h\u00e9llo\u00a0w\u00f6rld", 7, "h\u00e9llo w"},
      {"   ", 10, ""},
      {"abc", 0, ""},
  };
  for (const auto& [in, budget, out] : rows) EXPECT_EQ(offline::clipped(in, budget), out) << in;
}

TEST(PersonalizationTest, ExactAliasesTakeTheDictionarysSpelling) {
  const auto p = offline::Personalization::load(
      reader({{"personalDictionary", json::array({{{"word", "Sorvane"}, {"spokenAs", "sore vane"}},
                                                   {{"word", "iOS"}}})}}),
      std::nullopt);
  // "iOS" has no spoken form, yet "ios" is corrected: the word itself matches whatever its case.
  // The last row holds "sore vane" inside longer words and stays as it is, so a match has to begin
  // and end at word boundaries.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"I use sore vane daily.", "I use Sorvane daily."},
      {"SORE VANE and Sore Vane", "Sorvane and Sorvane"},
      {"sorvane on ios", "Sorvane on iOS"},
      {"visore vanes stay", "visore vanes stay"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(p.correct_exact_aliases(in), out) << in;
}

}  // namespace
