/*
 * Checks how dictation settings are read from stored JSON, how application names and language
 * codes are classified, and how cleanup routes and style log lines are worded. Most tests walk a
 * table of rows, with SCOPED_TRACE naming the failing one. The settings tests go through an
 * in-memory reader made by store_of, so each row decides whether a key is absent, holds the wrong
 * type or holds a usable value.
 */
#include "text/dictation_style.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "host/dev_log.h"

namespace {

namespace style = text::dictation_style;
using nlohmann::json;
using style::CleanupLevel;
using style::StyleCategory;
using style::StylePreferences;
using style::StyleTone;

// A settings store in memory: keys map to JSON texts; "" is a missing key.
text::SettingsReader store_of(std::map<std::string, std::string> keys) {
  // The reader owns the map it was given, so it stays usable after the caller's map is gone.
  return [keys = std::move(keys)](std::string_view key) -> std::optional<json> {
    const auto it = keys.find(std::string(key));
    if (it == keys.end()) return std::nullopt;
    // Each stored text must be valid JSON, since json::parse throws on anything else, an empty
    // text included. A test that means a missing key leaves it out of the map.
    return json::parse(it->second);
  };
}

TEST(StylePreferencesReader, EachStoredValueGivesThesePreferences) {
  // The order is personal, work, email, other, then the cleanup level, as the all_members row
  // shows. The rows below rely on these positions.
  const StylePreferences defaults{StyleTone::Formal, StyleTone::Casual, StyleTone::Casual,
                                  StyleTone::Formal, CleanupLevel::Light};
  struct Row {
    const char* name;
    std::optional<std::string> stored;  // nothing: key missing
    StylePreferences want;
  };
  // Each member falls back on its own: in tone_is_not_trimmed the work tone " excited" is refused
  // and stays Casual, while the email tone in the same object is still taken. An unknown level
  // becomes Light, but "none" is a real level of its own.
  const Row rows[] = {
      {"missing", std::nullopt, defaults},
      {"null", "null", defaults},
      {"string", "\"casual\"", defaults},
      {"array", "[\"casual\"]", defaults},
      {"all_members",
       R"({"version":1,"personal":"excited","work":"veryCasual","email":"formal","other":"casual","autoCleanup":"high"})",
       {StyleTone::Excited, StyleTone::VeryCasual, StyleTone::Formal, StyleTone::Casual,
        CleanupLevel::High}},
      {"tone_is_case_sensitive", R"({"personal":"Casual"})", defaults},
      {"tone_is_not_trimmed",
       R"({"work":" excited","email":"excited"})",
       {StyleTone::Formal, StyleTone::Casual, StyleTone::Excited, StyleTone::Formal,
        CleanupLevel::Light}},
      {"level_none",
       R"({"autoCleanup":"none"})",
       {StyleTone::Formal, StyleTone::Casual, StyleTone::Casual, StyleTone::Formal,
        CleanupLevel::None}},
      {"level_medium",
       R"({"autoCleanup":"medium"})",
       {StyleTone::Formal, StyleTone::Casual, StyleTone::Casual, StyleTone::Formal,
        CleanupLevel::Medium}},
      {"level_in_capitals_is_light", R"({"autoCleanup":"NONE"})", defaults},
      {"level_off_is_light", R"({"autoCleanup":"off"})", defaults},
      {"level_of_another_type_is_light", R"({"autoCleanup":0})", defaults},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> keys;
    // The key is added only when the row has a value, which keeps "missing" (no key) apart from
    // "null" (a key holding JSON null).
    if (row.stored) keys["dictationStylePreferences"] = *row.stored;
    EXPECT_EQ(style::load_preferences(store_of(keys)), row.want);
  }
  EXPECT_EQ(style::load_preferences(text::SettingsReader()), defaults);  // no store at all
}

TEST(StyleCategories, ApplicationNamesFallIntoCategories) {
  struct Row {
    const char* app;
    StyleCategory want;
  };
  const Row rows[] = {
      {"Messages", StyleCategory::Personal},
      {"Messenger", StyleCategory::Personal},
      {"WhatsApp", StyleCategory::Personal},
      {"Signal", StyleCategory::Personal},
      {"Microsoft Outlook", StyleCategory::Email},
      {"Gmail", StyleCategory::Email},
      {"Superhuman", StyleCategory::Email},
      {"Slack", StyleCategory::Work},
      {"LinkedIn", StyleCategory::Work},
      {"Microsoft Teams", StyleCategory::Work},
      {"Safari", StyleCategory::Other},
      {"", StyleCategory::Other},
      {"  slack \u00A0", StyleCategory::Work},
      {"Unknown App", StyleCategory::Other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.app);
    EXPECT_EQ(style::category_for_app(row.app), row.want);
  }
}

TEST(LanguageSettings, AutoDetectAndTranslationTargets) {
  struct AutoRow {
    const char* language;
    bool automatic;
  };
  // After trimming and ignoring case, the whole value has to match: " Auto " and "SYSTEM\n" count,
  // while "automatic" and "auto-en" do not, although they begin with auto.
  const AutoRow auto_rows[] = {{"", true},         {"  ", true},  {" Auto ", true},
                               {"SYSTEM\n", true}, {"en", false}, {"automatic", false},
                               {"auto-en", false}};
  for (const auto& row : auto_rows) {
    SCOPED_TRACE(row.language);
    EXPECT_EQ(style::is_auto_detect_language(row.language), row.automatic);
  }

  struct TargetRow {
    const char* stored;  // JSON; "" means missing
    std::optional<std::string> want;
  };
  // The region or script after "-" or "_" is cut and the rest lowercased, so "PT_br" gives "pt".
  // Three-letter codes, language names, unknown codes and non-strings give no target, which is
  // also what "none" and "system" mean.
  const TargetRow target_rows[] = {
      {"", std::nullopt},
      {"\"none\"", std::nullopt},
      {"\"System\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"xx\"", std::nullopt},
      {"\"por\"", std::nullopt},
      {"\"Portuguese\"", std::nullopt},
      {"42", std::nullopt},
      {"\"EN-us\"", "en"},
      {"\"zh_Hant\"", "zh"},
      {"\" pt-BR \"", "pt"},
      {"\"PT_br\"", "pt"},
      {"\"vi\"", "vi"},
  };
  for (const auto& row : target_rows) {
    SCOPED_TRACE(row.stored);
    std::map<std::string, std::string> keys;
    // Only the "" row starts with a null character, so only there is the key left out. The row
    // "\"\"" does store a value, an empty JSON string.
    if (*row.stored) keys["translationTargetLanguage"] = row.stored;
    EXPECT_EQ(style::load_translation_language(store_of(keys)), row.want);
  }
}

TEST(TranslationLanguageName, EachTargetHasItsEnglishNameAndNothingElseHasOne) {
  // A stored "pt-BR" reaches the name through the normalised code.
  const auto code = style::load_translation_language(store_of({{"translationTargetLanguage", "\"pt-BR\""}}));
  // Stops the test here if no code was read, because the next line dereferences the optional.
  ASSERT_TRUE(code);
  EXPECT_EQ(style::translation_language_name(*code), "Portuguese");
  const std::pair<const char*, const char*> named[] = {
      {"en", "English"}, {"es", "Spanish"}, {"fr", "French"},   {"de", "German"}, {"it", "Italian"},  {"nl", "Dutch"},
      {"pl", "Polish"},  {"ru", "Russian"}, {"ja", "Japanese"}, {"ko", "Korean"}, {"zh", "Chinese"}, {"ar", "Arabic"},
      {"hi", "Hindi"},   {"tr", "Turkish"}, {"vi", "Vietnamese"}};
  for (const auto& [c, name] : named) EXPECT_EQ(style::translation_language_name(c), name) << c;
  // The name lookup neither trims, folds case nor cuts regions, so "PT", "pt " and "pt-br" have no
  // name. Callers must pass a code already normalised, as load_translation_language returns it.
  for (const char* other : {"pt-br", "PT", "por", "", "xx", "pt "}) {
    EXPECT_EQ(style::translation_language_name(other), std::nullopt) << other;
  }
}

TEST(SettingReaders, OnlyValuesOfTheRightTypeCount) {
  // Types are not converted: the number 1 is no bool and true is no string. A string comes back
  // with its blanks, so trimming is up to whoever uses it.
  const auto read = store_of({{"b", "true"}, {"s", "\" en \""}, {"n", "1"}, {"z", "null"}});
  EXPECT_EQ(style::load_bool_setting(read, "b"), true);
  EXPECT_EQ(style::load_bool_setting(read, "n"), std::nullopt);
  EXPECT_EQ(style::load_bool_setting(read, "z"), std::nullopt);
  EXPECT_EQ(style::load_bool_setting(read, "missing"), std::nullopt);
  EXPECT_EQ(style::load_string_setting(read, "s"), " en ");
  EXPECT_EQ(style::load_string_setting(read, "b"), std::nullopt);
}

TEST(CleanupRoute, SummariesNameOnlyWellTypedMembers) {
  struct Row {
    const char* name;
    const char* reply;
    const char* want;
  };
  // Provider and model always show, as "?" when absent or not a string, while the other parts are
  // dropped. Counts must be non-negative integers: 0 is printed as 0ms, but -1, 1.5 and "9" are
  // left out. In bad_numbers_left_out a primary provider without its error gives no primary part.
  const Row rows[] = {
      {"not_an_object", "[]", "via ?/?"},
      {"empty_object", "{}", "via ?/?"},
      {"provider_model_route", R"({"provider":"groq","model":"llama","route":"fast"})",
       "via groq/llama route=fast"},
      {"all_parts",
       R"({"provider":"p","model":"m","route":"r","primary_provider":"a","primary_error":"timeout",)"
       R"("hedge_after_ms":300,"latency_ms":812,"groq_latency_ms":640})",
       "via p/m route=r primary=a:timeout hedge_after=300ms server=812ms model=640ms"},
      {"bad_numbers_left_out",
       R"({"model":5,"primary_provider":"a","hedge_after_ms":-1,"latency_ms":1.5,"groq_latency_ms":"9"})",
       "via ?/?"},
      {"zero_counts", R"({"provider":"p","latency_ms":0})", "via p/? server=0ms"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(style::describe_cleanup_route(json::parse(row.reply)), row.want);
  }
}

TEST(StyleLog, LinesAreMirroredToTheWindows) {
  std::mutex mutex;
  std::vector<std::string> mirrored;
  host::set_dev_log_sink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    mirrored.push_back(line);
  });
  style::log_style("Cleanup timed out after 4000ms; using assembled text.");
  // The sink refers to this test's mutex and vector, so it has to be removed before they go out of
  // scope; a later log line would otherwise write to dead objects.
  host::set_dev_log_sink(nullptr);
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_EQ(mirrored[0], "[Style] Cleanup timed out after 4000ms; using assembled text.");
}

}  // namespace
