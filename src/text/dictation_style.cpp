/*
 * Turns loosely typed JSON, from the settings and from cleanup replies, into style choices,
 * language codes and a log text. The loaders take the caller's `SettingsReader`, fetch one key and
 * hand the value to a parser that checks its type. A missing or unusable value never raises an
 * error: it becomes a default or an empty optional. Names and codes come from constant tables,
 * which also decide what the parsers accept. The functions keep no state between calls.
 */
#include "text/dictation_style.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "text/unicode.h"
#include "host/dev_log.h"

namespace text::dictation_style {
namespace {

struct Names {
  std::string_view wire;
  std::string_view display;
};

// An enumerator's number is its index in this table and the next two, so their order must follow
// the enums. The lookups do not check the range: a new enumerator needs its row here too.
constexpr std::array<Names, 4> kCategoryNames{
    {{"personal", "Personal"}, {"work", "Work"}, {"email", "Email"}, {"other", "Other"}}};
// Read in both directions: `parse_tone` turns the index of a matching row back into the
// enumerator.
constexpr std::array<Names, 4> kToneNames{{{"formal", "Formal"},
                                           {"casual", "Casual"},
                                           {"veryCasual", "Very casual"},
                                           {"excited", "Excited"}}};
constexpr std::array<Names, 4> kLevelNames{
    {{"none", "None"}, {"light", "Light"}, {"medium", "Medium"}, {"high", "High"}}};

// The translation targets: code and English name.
constexpr std::array<Names, 16> kTranslationLanguages{{{"en", "English"},
                                                      {"es", "Spanish"},
                                                      {"fr", "French"},
                                                      {"de", "German"},
                                                      {"it", "Italian"},
                                                      {"pt", "Portuguese"},
                                                      {"nl", "Dutch"},
                                                      {"pl", "Polish"},
                                                      {"ru", "Russian"},
                                                      {"ja", "Japanese"},
                                                      {"ko", "Korean"},
                                                      {"zh", "Chinese"},
                                                      {"ar", "Arabic"},
                                                      {"hi", "Hindi"},
                                                      {"tr", "Turkish"},
                                                      {"vi", "Vietnamese"}}};

struct CategoryList {
  StyleCategory category;
  std::array<std::string_view, 8> fragments;  // unused slots stay empty
};

// Tested in this order, each list in its order; the first hit decides.
constexpr std::array<CategoryList, 3> kCategoryLists{{
    {StyleCategory::Personal,
     {"messages", "whatsapp", "telegram", "discord", "instagram", "messenger", "signal"}},
    {StyleCategory::Work, {"slack", "microsoft teams", "teams", "linkedin"}},
    {StyleCategory::Email,
     {"mail", "outlook", "microsoft outlook", "spark", "superhuman", "mimestream", "missive",
      "thunderbird"}},
}};

std::optional<nlohmann::json> read_key(const SettingsReader& read, std::string_view key) {
  // Calling an empty std::function would throw, so a caller without a reader gets the same result
  // as for a missing key.
  if (!read) return std::nullopt;
  return read(key);
}

// A JSON integer that is not negative (fractions, negatives and strings are not).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The library keeps a number parsed from the text "5" as unsigned, but one built from a C++ int
  // as signed. This branch accepts the signed form when it is zero or more.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// The pointer leads into `reply` and is good only while that object lives unchanged. Null stands
// for a missing member as well as for one that is not a string.
const std::string* string_member(const nlohmann::json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string_view wire_name(StyleCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)].wire;
}
std::string_view display_name(StyleCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)].display;
}
std::string_view wire_name(StyleTone tone) {
  return kToneNames[static_cast<std::size_t>(tone)].wire;
}
std::string_view display_name(StyleTone tone) {
  return kToneNames[static_cast<std::size_t>(tone)].display;
}
std::string_view wire_name(CleanupLevel level) {
  return kLevelNames[static_cast<std::size_t>(level)].wire;
}
std::string_view display_name(CleanupLevel level) {
  return kLevelNames[static_cast<std::size_t>(level)].display;
}

StyleTone StylePreferences::tone_for(StyleCategory category) const {
  switch (category) {
    case StyleCategory::Personal:
      return personal;
    case StyleCategory::Work:
      return work;
    case StyleCategory::Email:
      return email;
    case StyleCategory::Other:
      break;
  }
  // Outside the switch, so that every path returns a tone, even for a number that is no
  // enumerator.
  return other;
}

// A null pointer stands for a missing member. The match is exact, case included: "veryCasual" is
// accepted, "verycasual" is not.
std::optional<StyleTone> parse_tone(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kToneNames.size(); ++i) {
    if (text == kToneNames[i].wire) return static_cast<StyleTone>(i);
  }
  return std::nullopt;
}

// Starts from the struct's defaults and replaces only what parses, so one bad member does not cost
// the others. For {"work": "casual", "email": 7} the work tone becomes casual and the email tone
// keeps its default.
StylePreferences preferences_from_value(const nlohmann::json& value) {
  StylePreferences prefs;
  if (!value.is_object()) return prefs;
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  prefs.personal = parse_tone(member("personal")).value_or(prefs.personal);
  prefs.work = parse_tone(member("work")).value_or(prefs.work);
  prefs.email = parse_tone(member("email")).value_or(prefs.email);
  prefs.other = parse_tone(member("other")).value_or(prefs.other);
  // Any other text, "light" included, keeps the level the struct starts with.
  if (const auto* level = member("autoCleanup"); level && level->is_string()) {
    const auto& text = level->get_ref<const std::string&>();
    if (text == "none") prefs.level = CleanupLevel::None;
    if (text == "medium") prefs.level = CleanupLevel::Medium;
    if (text == "high") prefs.level = CleanupLevel::High;
  }
  return prefs;
}

StylePreferences load_preferences(const SettingsReader& read) {
  const auto value = read_key(read, kPreferencesKey);
  return value ? preferences_from_value(*value) : StylePreferences{};
}

// A missing key and a value of another type look the same to the caller, who picks the default.
// The number 1 or the text "true" is not taken as a boolean.
std::optional<bool> load_bool_setting(const SettingsReader& read, std::string_view key) {
  const auto value = read_key(read, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> load_string_setting(const SettingsReader& read, std::string_view key) {
  const auto value = read_key(read, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Blank text counts as automatic too. The whole trimmed text must match: " Auto " does,
// "auto-detect" does not.
bool is_auto_detect_language(std::string_view language) {
  const std::string_view trimmed = unicode::trim(language);
  if (trimmed.empty()) return true;
  const std::string lowered = unicode::ascii_lower(trimmed);
  return lowered == "auto" || lowered == "system";
}

// Reduces a language tag to a code from the table: " pt-BR " is trimmed and lowered to "pt-br",
// then cut to "pt". A code outside the table gives nothing, just like "none" and "system".
std::optional<std::string> translation_language_from_value(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = unicode::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = unicode::ascii_lower(trimmed);
  if (lowered == "none" || lowered == "system") return std::nullopt;
  // Without a separator the search yields npos, and substr then keeps the whole text.
  const std::string code = lowered.substr(0, lowered.find_first_of("_-"));
  for (const auto& known : kTranslationLanguages) {
    if (code == known.wire) return code;
  }
  return std::nullopt;
}

// Compares exactly, so it expects a code as `translation_language_from_value` returns it; "EN" or
// "en-us" finds nothing. The returned view points at a constant of the program and does not
// expire.
std::optional<std::string_view> translation_language_name(std::string_view code) {
  for (const auto& known : kTranslationLanguages) {
    if (code == known.wire) return known.display;
  }
  return std::nullopt;
}

std::optional<std::string> load_translation_language(const SettingsReader& read) {
  const auto value = read_key(read, kTranslationLanguageKey);
  return value ? translation_language_from_value(*value) : std::nullopt;
}

// Looks for each fragment anywhere in the lowered name: "Gmail" contains "mail" and is Email. When
// several lists match, the earlier one wins, so a name with both "teams" and "mail" is Work. A new
// fragment must therefore not occur inside names meant for a later list.
StyleCategory category_for_app(std::string_view app_name) {
  const std::string lowered = unicode::ascii_lower(unicode::trim(app_name));
  for (const auto& list : kCategoryLists) {
    for (std::string_view fragment : list.fragments) {
      // An empty fragment is found in every text. Without the first test, the unused eighth slot
      // of the Personal list would claim each app that its seven fragments miss.
      if (!fragment.empty() && lowered.find(fragment) != std::string::npos) return list.category;
    }
  }
  return StyleCategory::Other;
}

// Builds one log line from whatever the reply holds. For {"provider": "a", "model": "b",
// "latency_ms": 120} it is "via a/b server=120ms". A missing provider or model shows as "?", while
// the later parts are left out when absent or of the wrong type.
std::string describe_cleanup_route(const nlohmann::json& reply) {
  if (!reply.is_object()) return "via ?/?";
  const std::string* provider = string_member(reply, "provider");
  const std::string* model = string_member(reply, "model");
  std::string out = "via ";
  out += provider ? *provider : "?";
  out += '/';
  out += model ? *model : "?";
  if (const std::string* route = string_member(reply, "route")) out += " route=" + *route;
  const std::string* primary = string_member(reply, "primary_provider");
  const std::string* primary_error = string_member(reply, "primary_error");
  // Needs both members; a primary provider without its error adds nothing.
  if (primary && primary_error) out += " primary=" + *primary + ":" + *primary_error;
  if (const auto ms = non_negative_integer(reply, "hedge_after_ms")) {
    out += " hedge_after=" + std::to_string(*ms) + "ms";
  }
  if (const auto ms = non_negative_integer(reply, "latency_ms")) {
    out += " server=" + std::to_string(*ms) + "ms";
  }
  if (const auto ms = non_negative_integer(reply, "groq_latency_ms")) {
    out += " model=" + std::to_string(*ms) + "ms";
  }
  return out;
}

void log_style(std::string_view message) { host::log_dev("Style", message); }

}  // namespace text::dictation_style
