// Hotkey strings: what parses, what is modifier-only or side-specific, and the
// side-free shortcut that is registered for them.
#include "dictation/hotkey.h"

#include <gtest/gtest.h>

namespace {

using dictation::hotkey::generic_shortcut_text;
using dictation::hotkey::ModifierKind;
using dictation::hotkey::ModifierRequirement;
using dictation::hotkey::ModifierSide;
using dictation::hotkey::parse_hotkey;
using dictation::hotkey::ParsedHotkey;

TEST(HotkeyStringTest, ParsesByTheTokenTableAndDerivesTheSideFreeShortcut) {
  using K = ModifierKind;
  using S = ModifierSide;
  struct Row {
    const char* text;
    std::optional<ParsedHotkey> want;
    std::optional<std::string> generic;
  };
  const Row rows[] = {
      {"", std::nullopt, std::nullopt},
      {"+++", std::nullopt, std::nullopt},
      {" + \u00a0+\u3000", std::nullopt, std::nullopt},  // only plus signs and (Unicode) blanks
      {" Option +\u2003Space ", ParsedHotkey{{{K::Option, std::nullopt}}, "Space"}, "Option+Space"},
      {"Option++Space", ParsedHotkey{{{K::Option, std::nullopt}}, "Space"}, "Option+Space"},
      {"option+space", std::nullopt, std::nullopt},  // tokens are case-sensitive: two keys
      {"Cmd+K", std::nullopt, std::nullopt},         // Cmd is no token: two keys
      {"Meta+K", ParsedHotkey{{{K::Command, std::nullopt}}, "K"}, "Command+K"},
      {"OptionLeft+OptionRight", ParsedHotkey{{{K::Option, S::Left}, {K::Option, S::Right}}, std::nullopt},
       std::nullopt},
      {"Fn", ParsedHotkey{{{K::Fn, std::nullopt}}, std::nullopt}, std::nullopt},
      {"Space", ParsedHotkey{{}, "Space"}, "Space"},
      {"Option+Option+K", ParsedHotkey{{{K::Option, std::nullopt}, {K::Option, std::nullopt}}, "K"}, "Option+K"},
      {"ShiftRight+CommandLeft+A", ParsedHotkey{{{K::Shift, S::Right}, {K::Command, S::Left}}, "A"},
       "Shift+Command+A"},
      {"Fn+Space", ParsedHotkey{{{K::Fn, std::nullopt}}, "Space"}, std::nullopt},
      {"RightControl+CtrlLeft+F5", ParsedHotkey{{{K::Control, S::Right}, {K::Control, S::Left}}, "F5"},
       "Control+F5"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto parsed = parse_hotkey(r.text);
    EXPECT_EQ(parsed, r.want);
    if (parsed) {
      EXPECT_EQ(generic_shortcut_text(*parsed), r.generic);
    }
  }
  EXPECT_TRUE(parse_hotkey("OptionLeft+Space")->side_specific());
  EXPECT_FALSE(parse_hotkey("Option+Space")->side_specific());
  EXPECT_TRUE(parse_hotkey("CapsLock")->modifier_only());
}

}  // namespace
