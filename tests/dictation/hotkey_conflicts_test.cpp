// Who else owns a hotkey: the comparable form of a hotkey text, the system's
// version, the macOS keyboard shortcuts with their defaults, the fixed system
// shortcuts and the table of installed applications.
#include "dictation/hotkey_conflicts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"
#include "platform/sim/system_shortcuts_sim.h"

namespace {

namespace hc = dictation::hotkey_conflicts;
using hc::Combo;
using hc::ShortcutOwner;

TEST(HotkeyConflictCombo, TurnsHotkeyTextsIntoModifierBitsAndOneKey) {
  struct Row {
    const char* text;
    std::optional<Combo> want;
  };
  // The modifiers are bits joined with "|", so their order in the text has no effect, and the key
  // is one lower-case character: "KeyD", "D" and "d" all give 'd'. A key without modifiers is
  // still a combo, with 0 for the bits. Texts that give nothing cannot be compared with any owner.
  const Row rows[] = {
      {"Option+Space", Combo{hc::OPTION, ' '}},
      {"OptionLeft+space", Combo{hc::OPTION, ' '}},  // sides and letter case do not matter
      {"Control+Option+Command+Space", Combo{hc::CONTROL | hc::OPTION | hc::COMMAND, ' '}},
      {"Option+KeyD", Combo{hc::OPTION, 'd'}},
      {"Option+D", Combo{hc::OPTION, 'd'}},
      {"Option+d", Combo{hc::OPTION, 'd'}},
      {"ShiftRight+Digit5", Combo{hc::SHIFT, '5'}},
      {"Space", Combo{0, ' '}},
      {"Option+F5", std::nullopt},     // no comparable key
      {"Option+Enter", std::nullopt},
      {"Fn+Space", std::nullopt},      // Fn and CapsLock have no bit
      {"CapsLock+A", std::nullopt},
      {"OptionRight", std::nullopt},   // modifier-only
      {"Cmd+K", std::nullopt},         // does not parse
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(hc::combo_from_hotkey(r.text), r.want);
  }
}

TEST(HotkeyConflictVersion, ReadsTheMajorNumberOrZero) {
  // The text is trimmed, and the part before the first dot must consist of digits alone. "15a.1"
  // therefore gives 0, not 15, and a sign or an empty part gives 0 as well.
  const std::pair<const char*, unsigned> rows[] = {
      {"15.3", 15}, {" 27.0.1\n", 27}, {"26", 26}, {"", 0}, {"abc", 0}, {"15a.1", 0}, {"-3.1", 0}, {".5", 0}};
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hc::major_version(text), want);
  }
}

// A symbolic-hotkey entry as the preferences export writes it.
nlohmann::json entry(bool enabled, int code, int modifiers) {
  // The first parameter is the character code, 32 for the space, and the third holds the
  // modifiers: 0x40000 is Control, 0x80000 Option and 0x100000 Command. Control+Option is
  // therefore 0xc0000 and Control+Command 0x140000.
  return {{"enabled", enabled}, {"value", {{"parameters", {code, 49, modifiers}}, {"type", "standard"}}}};
}

// The default values let a row name just what differs from an ordinary Mac. Designated
// initialisers must follow the order of declaration, so moving a field here breaks rows that set
// several.
struct Mac {
  std::optional<std::string> version = "15.3";
  std::optional<nlohmann::json> symbolic = std::nullopt;  // the AppleSymbolicHotKeys object; nothing: unreadable
  std::vector<std::string> installed = {};
  bool known = true;
};

// Sets up a simulated system from mac and asks for all texts in one call. The answer has one entry
// per text, in the same order, and an entry is empty where nobody owns the keys.
std::vector<std::optional<ShortcutOwner>> owners_on(const Mac& mac, const std::vector<std::string>& texts) {
  auto sources = platform::sim::make_system_shortcuts(std::make_shared<platform::sim::CallLog>());
  sources->set_known(mac.known);
  sources->set_product_version(mac.version);
  // The export is handed over as JSON text under its outer key, because detect does the parsing.
  // If symbolic is empty no export is set, and the default shortcuts apply.
  if (mac.symbolic) sources->set_symbolic_hotkeys_export(nlohmann::json{{"AppleSymbolicHotKeys", *mac.symbolic}}.dump());
  sources->set_installed(mac.installed);
  return hc::detect(*sources, texts);
}

// An owner with no description of what the keys do there. Rows for shortcuts inside an
// application, such as Excel's, spell out the second member instead.
std::optional<ShortcutOwner> global(const char* owner) { return ShortcutOwner{owner, std::nullopt}; }

TEST(HotkeyConflictDetection, FindsTheFirstOwnerInTheFixedOrder) {
  // Ids 60 and 61 are the previous and next input source. Both have to be present and disabled,
  // because an id that is absent from the export keeps its default keys.
  const auto input_sources_off = nlohmann::json{{"60", entry(false, 32, 0x40000)}, {"61", entry(false, 32, 0xc0000)}};
  struct Row {
    const char* name;
    Mac mac;
    const char* text;
    std::optional<ShortcutOwner> want;
  };
  // Keyboard shortcuts from the export come first, then the fixed system shortcuts, then the
  // applications in table order. An id present in the export replaces its default even when it is
  // unusable: "60" with two parameters leaves Control+Space free, while an unusable "300" leaves
  // the default of "60" in force. Ids are compared as text, so "118" comes before "60" and its
  // general name wins. The code 'K' matches although combos hold 'k', so letter case is evened out
  // there too.
  const Row rows[] = {
      // The applications' table, first row that matches.
      {"two launchers installed", {.installed = {"Raycast.app", "ChatGPT.app"}}, "Option+Space", global("ChatGPT")},
      {"an enabled system shortcut comes before every application",
       {.symbolic = nlohmann::json{{"200", entry(true, 32, 0x80000)}}, .installed = {"ChatGPT.app"}},
       "OptionLeft+Space", global("a macOS keyboard shortcut")},
      {"second bundle name of a row", {.installed = {"Alfred 4.app"}}, "Option+Space", global("Alfred")},
      {"nothing installed", {}, "Option+Space", std::nullopt},
      // The input-source shortcut: default, switched off, or taken by an application.
      {"input source left at its default", {}, "Control+Space", global("macOS (previous input source)")},
      {"input source switched off", {.symbolic = input_sources_off}, "Control+Space", std::nullopt},
      {"input source off, Things installed", {.symbolic = input_sources_off, .installed = {"Things3.app"}},
       "Control+Space", global("Things")},
      {"input source off, Excel installed", {.symbolic = input_sources_off, .installed = {"Microsoft Excel.app"}},
       "Control+Space", ShortcutOwner{"Microsoft Excel", "selects the column"}},
      {"Excel's row overlap", {.installed = {"Microsoft Excel.app"}}, "Shift+Space",
       ShortcutOwner{"Microsoft Excel", "selects the row"}},
      {"one owner for three applications", {.installed = {"Keynote.app"}}, "Option+Space",
       ShortcutOwner{"Pages, Numbers and Keynote", "types a non-breaking space"}},
      {"next input source by default", {}, "Control+Option+Space", global("macOS (next input source)")},
      {"Spotlight by default", {.symbolic = std::nullopt}, "Command+Space", global("Spotlight")},
      {"Finder search by default", {}, "Command+Option+Space", global("Finder search")},
      // A named shortcut moved by the user keeps its name at its new keys.
      {"Spotlight moved", {.symbolic = nlohmann::json{{"64", entry(true, 'K', 0x140000)}}}, "Control+Command+K",
       global("Spotlight")},
      {"Spotlight's old keys are free", {.symbolic = nlohmann::json{{"64", entry(true, 'K', 0x140000)}}},
       "Command+Space", std::nullopt},
      // Entries by id as text: "118" before "60".
      {"ids in text order",
       {.symbolic = nlohmann::json{{"60", entry(true, 32, 0x40000)}, {"118", entry(true, 32, 0x40000)}}},
       "Control+Space", global("a macOS keyboard shortcut")},
      {"entry with too few parameters",
       {.symbolic = nlohmann::json{{"60", {{"enabled", true}, {"value", {{"parameters", {32, 49}}}}}}}},
       "Control+Space", std::nullopt},
      {"entry with a key that is no letter", {.symbolic = nlohmann::json{{"300", entry(true, 65535, 0x40000)}}},
       "Control+Space", global("macOS (previous input source)")},
      // Fixed system shortcuts and the version thresholds.
      {"Emoji & Symbols always", {.version = std::nullopt}, "Control+Command+Space", global("Emoji & Symbols")},
      {"Visual Intelligence from 27", {.version = "27.0", .installed = {"1Password.app"}}, "Command+Shift+Space",
       global("Visual Intelligence")},
      {"1Password up to 26", {.version = "26.4", .installed = {"1Password 7.app"}}, "Command+Shift+Space",
       global("1Password")},
      {"1Password when the version is unknown", {.version = std::nullopt, .installed = {"1Password.app"}},
       "Command+Shift+Space", global("1Password")},
      {"nothing on 26 without 1Password", {.version = "26"}, "Command+Shift+Space", std::nullopt},
      {"the translate default is free", {.installed = {"ChatGPT.app", "Gemini.app"}}, "Control+Shift+Space",
       std::nullopt},
      {"letters compare without case", {.installed = {"Perplexity.app"}}, "Command+Shift+KeyP", global("Perplexity")},
      {"a desktop whose shortcuts are not read", {.known = false}, "Control+Command+Space", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto got = owners_on(r.mac, {r.text});
    // Stops the row before got[0] is read if the list is empty.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], r.want);
  }
}

TEST(HotkeyConflictDetection, AnUnreadableExportAssumesTheFourDefaults) {
  // Four ways to fail: no JSON, JSON that is not an object, an object without the key, and a key
  // whose value is not an object. All of them must fall back to the defaults; reading them as "no
  // shortcuts" would report taken keys as free.
  for (const char* broken : {"not json", "[]", R"({"other":{}})", R"({"AppleSymbolicHotKeys":5})"}) {
    SCOPED_TRACE(broken);
    auto sources = platform::sim::make_system_shortcuts(std::make_shared<platform::sim::CallLog>());
    sources->set_symbolic_hotkeys_export(std::string(broken));
    // All four texts go through a single call, which also checks that the owners come back in the
    // order of the question.
    EXPECT_EQ(hc::detect(*sources, {"Control+Space", "Control+Option+Space", "Command+Space", "Command+Option+Space"}),
              (std::vector<std::optional<ShortcutOwner>>{global("macOS (previous input source)"),
                                                         global("macOS (next input source)"), global("Spotlight"),
                                                         global("Finder search")}));
  }
}

}  // namespace
