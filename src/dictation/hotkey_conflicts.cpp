/*
 * Finds who already uses a hotkey by reducing both the hotkey text and each known shortcut to a
 * Combo, modifier bits plus one character, and comparing them for equality. detect reads the owner
 * list and the desktop's bindings once, then looks up each text in turn. The keys are compared as
 * a platform shortcut only when no Combo matched, which also covers keys that have no Combo. Where
 * several owners share a combination the first in the list wins, so the order of the pushes in
 * owner_list and of the table rows is part of the result.
 */
#include "dictation/hotkey_conflicts.h"

#include <cctype>
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "dictation/hotkey_parse.h"

namespace dictation::hotkey_conflicts {
namespace {

constexpr char SPACE = ' ';

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The system shortcuts that have their own names, with the combination
// macOS uses when the preferences do not mention them.
struct NamedSystemShortcut {
  // Kept as text because it is compared with the object keys of the preferences.
  const char* id;
  const char* owner;
  Combo default_combo;
};
constexpr NamedSystemShortcut NAMED_SYSTEM_SHORTCUTS[] = {
    {"60", "macOS (previous input source)", {CONTROL, SPACE}},
    {"61", "macOS (next input source)", {CONTROL | OPTION, SPACE}},
    {"64", "Spotlight", {COMMAND, SPACE}},
    {"65", "Finder search", {COMMAND | OPTION, SPACE}},
};

enum class VersionRule { Any, UpTo26 };

// One row per combination, so an application with two shortcuts has two rows. Among installed
// applications that share a combination, the earlier row is the one reported.
struct KnownApplication {
  const char* owner;
  Combo combo;
  // Bundle names of which one installed is enough for the row to count.
  std::vector<const char*> bundles;
  const char* in_app_action;  // nullptr: a global shortcut
  VersionRule rule = VersionRule::Any;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<KnownApplication>& known_applications() {
  static const std::vector<KnownApplication> table = {
      {"ChatGPT", {OPTION, SPACE}, {"ChatGPT.app"}, nullptr},
      {"Microsoft Copilot", {OPTION, SPACE}, {"Copilot.app", "Microsoft Copilot.app"}, nullptr},
      {"Gemini", {OPTION, SPACE}, {"Gemini.app"}, nullptr},
      {"Gemini", {OPTION | SHIFT, SPACE}, {"Gemini.app"}, nullptr},
      {"Raycast", {OPTION, SPACE}, {"Raycast.app"}, nullptr},
      {"Alfred", {OPTION, SPACE}, {"Alfred 5.app", "Alfred 4.app"}, nullptr},
      {"Todoist", {OPTION, SPACE}, {"Todoist.app"}, nullptr},
      {"superwhisper", {OPTION, SPACE}, {"superwhisper.app"}, nullptr},
      {"LaunchBar", {COMMAND, SPACE}, {"LaunchBar.app"}, nullptr},
      {"Things", {CONTROL, SPACE}, {"Things3.app"}, nullptr},
      {"OmniFocus", {CONTROL | OPTION, SPACE}, {"OmniFocus.app", "OmniFocus 4.app", "OmniFocus 3.app"}, nullptr},
      {"Fantastical", {CONTROL | OPTION, SPACE}, {"Fantastical.app"}, nullptr},
      {"1Password", {COMMAND | SHIFT, SPACE}, {"1Password.app", "1Password 7.app"}, nullptr, VersionRule::UpTo26},
      {"Perplexity", {COMMAND | SHIFT, 'p'}, {"Perplexity.app"}, nullptr},
      {"Arc", {COMMAND | OPTION, 'n'}, {"Arc.app"}, nullptr},
      {"Paste", {COMMAND | SHIFT, 'v'}, {"Paste.app"}, nullptr},
      {"Maccy", {COMMAND | SHIFT, 'c'}, {"Maccy.app"}, nullptr},
      {"Microsoft Excel", {CONTROL, SPACE}, {"Microsoft Excel.app"}, "selects the column"},
      {"Microsoft Excel", {SHIFT, SPACE}, {"Microsoft Excel.app"}, "selects the row"},
      {"Pages, Numbers and Keynote", {OPTION, SPACE}, {"Pages.app", "Numbers.app", "Keynote.app"},
       "types a non-breaking space"},
  };
  return table;
}

// A key character as the preferences give it: a space, a digit or a letter.
std::optional<char> comparable_key(std::uint64_t code) {
  // Checked before the narrowing cast: 0x120 would otherwise lose its high bits and pass as 0x20,
  // a space.
  if (code > 0x7f) return std::nullopt;
  const char c = static_cast<char>(code);
  if (c == SPACE || std::isdigit(static_cast<unsigned char>(c))) return c;
  // Lower case on both sides of the comparison: codes 65 and 97 both give 'a', as
  // combo_from_hotkey does for "A" and "a".
  if (std::isalpha(static_cast<unsigned char>(c))) return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::nullopt;
}

// Takes an integer whichever way the JSON value stores it; -1, 1.5 and a string give nothing.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The enabled macOS keyboard shortcuts, with the defaults of the named ones
// the preferences leave out. An unreadable export counts as no entries.
void add_keyboard_shortcuts(const platform::SystemShortcuts& sources, std::vector<OwnerEntry>& out) {
  // Stays null unless the export parses and holds the expected object, so the is_object checks
  // below cover every kind of unreadable input.
  nlohmann::json hotkeys;
  if (auto text = sources.symbolic_hotkeys_export()) {
    auto parsed = common::strict_json::parse(*text);
    if (parsed && parsed->is_object() && parsed->contains("AppleSymbolicHotKeys") &&
        (*parsed)["AppleSymbolicHotKeys"].is_object()) {
      hotkeys = (*parsed)["AppleSymbolicHotKeys"];
    }
  }
  for (const auto& named : NAMED_SYSTEM_SHORTCUTS) {
    // An entry that is present but disabled also suppresses the default. With "64" switched off,
    // neither this loop nor the next one adds an owner for Command+Space.
    if (!hotkeys.is_object() || !hotkeys.contains(named.id)) out.push_back({{named.owner, std::nullopt}, named.default_combo});
  }
  if (!hotkeys.is_object()) return;
  // nlohmann's object keeps its keys in text order: "118" before "12".
  for (const auto& [id, entry] : hotkeys.items()) {
    if (!entry.is_object()) continue;
    const auto enabled = entry.find("enabled");
    if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    const auto value = entry.find("value");
    if (value == entry.end() || !value->is_object()) continue;
    const auto found = value->find("parameters");
    // Elements 0 (the character) and 2 (the modifier mask) are read, hence at least three; element
    // 1 is not used.
    if (found == value->end() || !found->is_array() || found->size() < 3) continue;
    const auto& parameters = *found;
    const auto code = non_negative(parameters[0]);
    const auto mask = non_negative(parameters[2]);
    // A mask wider than 32 bits is refused, since the cast below would cut it down to a different
    // set of modifiers.
    if (!code || !mask || *mask > 0xffffffffu) continue;
    const auto key = comparable_key(*code);
    if (!key) continue;
    std::string owner = "a macOS keyboard shortcut";
    for (const auto& named : NAMED_SYSTEM_SHORTCUTS) {
      if (id == named.id) owner = named.owner;
    }
    // The mask is kept whole. An entry with a bit beyond the four named modifiers therefore equals
    // no hotkey, because combo_from_hotkey sets only those four.
    out.push_back({{owner, std::nullopt}, {static_cast<std::uint32_t>(*mask), *key}});
  }
}

}  // namespace

// Sides are dropped: "OptionLeft+KeyD" gives 0x80000 with 'd', the same as "Option+D".
std::optional<Combo> combo_from_hotkey(std::string_view text) {
  const auto parsed = hotkey::parse_hotkey(text);
  if (!parsed || !parsed->key) return std::nullopt;
  Combo combo;
  for (const auto& m : parsed->modifiers) {
    switch (m.kind) {
      case hotkey::ModifierKind::Command: combo.modifiers |= COMMAND; break;
      case hotkey::ModifierKind::Option: combo.modifiers |= OPTION; break;
      case hotkey::ModifierKind::Shift: combo.modifiers |= SHIFT; break;
      case hotkey::ModifierKind::Control: combo.modifiers |= CONTROL; break;
      case hotkey::ModifierKind::Fn:
      // These have no bit in a Combo. Skipping them instead would make "Fn+Space" compare equal to
      // a bare space.
      case hotkey::ModifierKind::CapsLock: return std::nullopt;
    }
  }
  std::string key = *parsed->key;
  std::string lower;
  for (char c : key) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // "Space" matches in any letter case, while the "Key" and "Digit" prefixes below must be spelled
  // exactly.
  if (lower == "space") {
    combo.key = SPACE;
    return combo;
  }
  std::string_view rest = key;
  if (starts_with(rest, "Key")) {
    rest.remove_prefix(3);
  } else if (starts_with(rest, "Digit")) {
    rest.remove_prefix(5);
  }
  // "KeyD" leaves "D" and "Digit5" leaves "5"; "F5" keeps two characters and a bare "Key" leaves
  // none, so both give nothing.
  if (rest.size() != 1) return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(rest[0]);
  if (std::isdigit(c)) {
    combo.key = static_cast<char>(c);
  } else if (std::isalpha(c)) {
    combo.key = static_cast<char>(std::tolower(c));
  } else {
    return std::nullopt;
  }
  return combo;
}

unsigned major_version(std::string_view product_version) {
  std::string_view text = product_version;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Without a dot, find gives npos and the whole text is kept, so "15" reads the same as "15.3".
  text = text.substr(0, text.find('.'));
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole part before the dot must be digits that fit an unsigned: "15beta" stops early and
  // gives 0, as does a number too large.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::vector<OwnerEntry> owner_list(const platform::SystemShortcuts& sources) {
  std::vector<OwnerEntry> out;
  if (!sources.known()) return out;
  // An unreadable version becomes 0, which leaves out "Visual Intelligence" and keeps the UpTo26
  // rows.
  const unsigned version = major_version(sources.product_version().value_or(""));
  add_keyboard_shortcuts(sources, out);
  out.push_back({{"Emoji & Symbols", std::nullopt}, {CONTROL | COMMAND, SPACE}});
  if (version >= 27) out.push_back({{"Visual Intelligence", std::nullopt}, {COMMAND | SHIFT, SPACE}});
  for (const auto& row : known_applications()) {
    // The counterpart of the version test above: for Command+Shift+Space, version 26 can list
    // 1Password and version 27 lists "Visual Intelligence" instead.
    if (row.rule == VersionRule::UpTo26 && version > 26) continue;
    bool installed = false;
    for (const char* bundle : row.bundles) {
      if (sources.application_installed(bundle)) {
        installed = true;
        break;
      }
    }
    if (!installed) continue;
    out.push_back({{row.owner, row.in_app_action ? std::optional<std::string>(row.in_app_action) : std::nullopt},
                   row.combo});
  }
  return out;
}

// Goes through the side-free text and the platform's own parser rather than a Combo, so the key
// need not be a single character.
std::optional<platform::Shortcut> keys_of(std::string_view text) {
  const auto parsed = hotkey::parse_hotkey(text);
  if (!parsed || !parsed->key) return std::nullopt;
  for (const auto& m : parsed->modifiers) {
    if (m.kind == hotkey::ModifierKind::Fn || m.kind == hotkey::ModifierKind::CapsLock) return std::nullopt;
  }
  const auto generic = hotkey::generic_shortcut_text(*parsed);
  if (!generic) return std::nullopt;
  auto shortcut = platform::parse_shortcut(*generic);
  if (!shortcut) return std::nullopt;
  return *shortcut;
}

std::vector<std::optional<ShortcutOwner>> detect(const platform::SystemShortcuts& sources,
                                                 const std::vector<std::string>& texts) {
  // Both lists are read once and shared by all texts; only held_by is asked per text.
  const auto owners = owner_list(sources);
  const auto bound = sources.desktop_shortcuts();
  std::vector<std::optional<ShortcutOwner>> answers;
  answers.reserve(texts.size());
  for (const auto& text : texts) {
    std::optional<ShortcutOwner> answer;
    if (const auto combo = combo_from_hotkey(text)) {
      for (const auto& entry : owners) {
        // The modifiers must match exactly: Option+Shift+Space does not match an owner of
        // Option+Space.
        if (entry.combo == *combo) {
          answer = entry.owner;
          break;
        }
      }
    }
    // A desktop's own bindings by their keys (any key, not only the
    // comparable ones), then whoever holds the keys at the display.
    if (!answer) {
      if (const auto keys = keys_of(text)) {
        for (const auto& b : bound) {
          if (b.shortcut == *keys) {
            answer = ShortcutOwner{b.owner, std::nullopt};
            break;
          }
        }
        if (!answer) {
          // Asked last, so a named desktop binding is preferred to whoever holds the keys.
          if (auto holder = sources.held_by(*keys)) answer = ShortcutOwner{std::move(*holder), std::nullopt};
        }
      }
    }
    // Pushed even when empty, including for a text that does not parse, so answers[i] belongs to
    // texts[i].
    answers.push_back(std::move(answer));
  }
  return answers;
}

}  // namespace dictation::hotkey_conflicts
