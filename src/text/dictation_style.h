// Style of a cleanup: the tone per kind of application, the cleanup level,
// the settings readers a cleanup needs and the "[Style]" logger.
//
//   const text::SettingsReader read = host::stored_setting;
//   auto prefs = text::dictation_style::load_preferences(read);
//   auto category = text::dictation_style::category_for_app("Microsoft Outlook");  // Email
//   StyleTone tone = prefs.tone_for(category);
//
// Every reader reads the store anew (no caching) and never fails: an
// unreadable store, a missing key or a value of the wrong JSON type gives the
// default or nothing, silently. Pure apart from the reads and log_style; any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "text/settings_source.h"

namespace text::dictation_style {

// The kind of the target application.
enum class StyleCategory : std::uint8_t { Personal = 0, Work = 1, Email = 2, Other = 3 };
// The writing tone of one category.
enum class StyleTone : std::uint8_t { Formal = 0, Casual = 1, VeryCasual = 2, Excited = 3 };
// How much the cleanup service may change the words.
enum class CleanupLevel : std::uint8_t { None = 0, Light = 1, Medium = 2, High = 3 };

// Wire names go into requests and settings ("veryCasual"); display names
// only into log lines ("Very casual").
std::string_view wire_name(StyleCategory category);
std::string_view display_name(StyleCategory category);
std::string_view wire_name(StyleTone tone);
std::string_view display_name(StyleTone tone);
std::string_view wire_name(CleanupLevel level);
std::string_view display_name(CleanupLevel level);

struct StylePreferences {
  StyleTone personal = StyleTone::Formal;
  StyleTone work = StyleTone::Casual;
  StyleTone email = StyleTone::Casual;
  StyleTone other = StyleTone::Formal;
  CleanupLevel level = CleanupLevel::Light;

  StyleTone tone_for(StyleCategory category) const;
  bool operator==(const StylePreferences&) const = default;
};

inline constexpr std::string_view kPreferencesKey = "dictationStylePreferences";
inline constexpr std::string_view kTranslationLanguageKey = "translationTargetLanguage";

// The preferences of a stored "dictationStylePreferences" object {"version",
// "personal", "work", "email", "other", "autoCleanup"}: a member that is
// missing or not an exact wire name keeps its default; "autoCleanup" other
// than "none", "medium" or "high" is Light. Anything but an object gives the
// defaults.
StylePreferences preferences_from_value(const nlohmann::json& value);
StylePreferences load_preferences(const SettingsReader& read);

// Only a JSON string equal to a wire name (case-sensitive, untrimmed).
std::optional<StyleTone> parse_tone(const nlohmann::json* value);

// The key's value when it is a JSON boolean / string (untrimmed), else nothing.
std::optional<bool> load_bool_setting(const SettingsReader& read, std::string_view key);
std::optional<std::string> load_string_setting(const SettingsReader& read, std::string_view key);

// Whether a dictation language asks for automatic detection: blank, or
// "auto" / "system" in any ASCII letter case, white space around ignored.
bool is_auto_detect_language(std::string_view language);

// The translation target: one of "en", "es", "fr", "de", "it", "pt", "nl",
// "pl", "ru", "ja", "ko", "zh", "ar", "hi", "tr", "vi", taken from the part
// before the first "_" or "-" of the trimmed, lower-cased setting ("pt-BR"
// and "PT_br" give "pt"); nothing for "none", "system", blank or anything else.
std::optional<std::string> translation_language_from_value(const nlohmann::json& value);
std::optional<std::string> load_translation_language(const SettingsReader& read);
// The English name of a translation target code ("pt" gives "Portuguese"),
// for the overlay and the prompts; only the sixteen codes above, exactly as
// written, have one.
std::optional<std::string_view> translation_language_name(std::string_view code);

// Trimmed, A..Z lower-cased, then the first substring hit of the Personal,
// Work and Email lists decides; no hit is Other.
StyleCategory category_for_app(std::string_view app_name);

// One-line summary of a cleanup reply: "via provider/model" (or "?" for
// either), then "route=", "primary=p:e", "hedge_after=Nms", "server=Nms" and
// "model=Nms" for the members that are present with the right type.
std::string describe_cleanup_route(const nlohmann::json& reply);

// "[ts] [Style] message" on standard output, mirrored to the windows as a
// "dev-log" event.
void log_style(std::string_view message);

}  // namespace text::dictation_style
