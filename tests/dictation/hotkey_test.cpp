// Hotkey strings: what parses, what is modifier-only or side-specific, and the
// side-free shortcut that is registered for them.
#include "host/runtime_clock.h"
#include "platform/sim/desktop_sim.h"
#include "dictation/hotkey.h"

#include <gtest/gtest.h>

#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/extensions.h"
#include "shell/captured_stdout.h"
#include "support/asset_table.h"
#include "support/captured_traces.h"
#include "support/scoped_env.h"

namespace {

using dictation::hotkey::generic_shortcut_text;
using dictation::hotkey::ModifierKind;
using dictation::hotkey::ModifierRequirement;
using dictation::hotkey::ModifierSide;
using dictation::hotkey::parse_hotkey;
using dictation::hotkey::ParsedHotkey;

// The three columns are checked together: a text either fails to parse or gives modifiers plus an
// optional key, and the side-free shortcut is then derived from that result rather than from the
// text.
TEST(HotkeyStringTest, ParsesByTheTokenTableAndDerivesTheSideFreeShortcut) {
  using K = ModifierKind;
  using S = ModifierSide;
  struct Row {
    const char* text;
    // Empty means the text is no hotkey. Otherwise the modifiers are in the order written, repeats
    // included, and the key is absent for a modifier-only hotkey.
    std::optional<ParsedHotkey> want;
    // Compared only when the text parses, so its value in the rejected rows has no effect. In a
    // parsed row, empty means that no side-free shortcut can be derived, as for Fn+Space or a
    // hotkey without a key.
    std::optional<std::string> generic;
  };
  // "ShiftRight+CommandLeft+A" parses to Shift with side Right, Command with side Left and key A;
  // dropping the sides gives "Shift+Command+A". Repeats survive parsing but not the derivation:
  // "Option+Option+K" keeps two Option entries yet becomes "Option+K", and
  // "RightControl+CtrlLeft+F5" folds both sides into one "Control". Empty tokens are skipped, so
  // "Option++Space" equals "Option+Space".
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
    // The comparison above does not end the test when it fails, so this check keeps a row that
    // unexpectedly fails to parse from dereferencing an empty result.
    if (parsed) {
      EXPECT_EQ(generic_shortcut_text(*parsed), r.generic);
    }
  }
  // These three lines dereference the result without a check, so their texts must be ones that
  // parse. One modifier with a side is enough to make the whole hotkey side-specific.
  EXPECT_TRUE(parse_hotkey("OptionLeft+Space")->side_specific());
  EXPECT_FALSE(parse_hotkey("Option+Space")->side_specific());
  EXPECT_TRUE(parse_hotkey("CapsLock")->modifier_only());
}

TEST(HotkeyStringTest, NamesTheKeysAsTheDesktopDoes) {
  // Each name is replaced where it stands, so the order written is kept:
  // "Control+Option+Command+Shift+K" becomes "Ctrl+Alt+Super+Shift+K". A side moves in front of
  // the name, as in "Right Alt". A text that does not parse comes back unchanged, which lets
  // callers show whatever was entered.
  const std::pair<const char*, const char*> rows[] = {
      {"Option+Space", "Alt+Space"},
      {"Control+Option+Command+Shift+K", "Ctrl+Alt+Super+Shift+K"},
      {"OptionRight+Space", "Right Alt+Space"},
      {"CommandLeft+ShiftRight", "Left Super+Right Shift"},
      {"Fn", "Fn"},
      {"CapsLock+Space", "Caps Lock+Space"},
      {"Meta+Ctrl+F5", "Super+Ctrl+F5"},
      {"Cmd+K", "Cmd+K"},  // not a hotkey: as written
      {"", ""},
  };
  for (const auto& [text, named] : rows) EXPECT_EQ(dictation::hotkey::desktop_names(text), named) << text;
}

// Putting hotkeys into effect: each mode and each way to fail, worded per
// role. Rows run in order against one simulated shortcut registry.
class HotkeyInstallTest : public ::testing::Test {
 protected:
  // Builds a new application for each test, so shortcuts registered by one test are not seen by
  // another.
  void SetUp() override {
    host::Builder builder;
    // The desktop has to be given to the builder before the dictation state is made, because the
    // next line takes the state's clock from it.
    builder.desktop(platform::sim::make_desktop(host::runtime_clock()));
    builder.manage(std::make_shared<dictation::DictationState>(builder.desktop()->clock_handle()));
    builder.plugin(host::global_shortcut_extension(nullptr));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    // A fatal failure here makes GoogleTest skip the test body, so the bodies can use app_ without
    // checking it.
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
  }
  void TearDown() override {
    app_.reset();
  }

  // Declared before app_ and therefore destroyed after it, so the table behind sc.files lasts as
  // long as the application.
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
};

TEST_F(HotkeyInstallTest, EachModeAndFailureIsLoggedInTheRolesWords) {
  using dictation::HotkeyKind;
  struct Row {
    HotkeyKind role;
    const char* text;
    bool installed;
    const char* line;  // after "[Test] "
  };
  // Nothing is unregistered between rows, so the failures depend on the rows before them.
  // "OptionLeft+Space" registers the side-free Alt+Space; "OptionRight+Space" then derives the
  // same shortcut and is refused although its side differs. In the same way the second
  // "Control+Option+D" collides with the first. Moving or removing a row can change the outcome of
  // later ones.
  const Row rows[] = {
      {HotkeyKind::Dictation, "", false, "Failed to parse hotkey string: "},
      {HotkeyKind::Dictation, "OptionLeft", true, "Using modifier-only mode for: Left Alt"},
      {HotkeyKind::Dictation, "OptionLeft+Space", true, "Using hybrid hotkey mode for: Left Alt+Space"},
      {HotkeyKind::Dictation, "OptionRight+Space", false,
       "Failed to register hybrid hotkey Right Alt+Space: Alt+Space is already registered."},
      {HotkeyKind::Dictation, "OptionLeft+Bogus", false,
       "Failed to derive generic shortcut for side-specific hotkey: Left Alt+Bogus"},
      {HotkeyKind::Dictation, "Bogus", false, "Failed to parse shortcut for standard registration: Bogus"},
      {HotkeyKind::Dictation, "Control+Option+D", true, "Using standard shortcut mode for: Ctrl+Alt+D"},
      {HotkeyKind::Dictation, "Control+Option+D", false,
       "Failed to register hotkey Ctrl+Alt+D: Ctrl+Alt+D is already registered."},
      {HotkeyKind::Command, "", false, "Failed to parse commandHotkey string: "},
      {HotkeyKind::Command, "Fn", true, "Using modifier-only mode for commandHotkey: Fn"},
      {HotkeyKind::Command, "ShiftLeft+K", true, "Using hybrid hotkey mode for commandHotkey: Left Shift+K"},
      {HotkeyKind::Command, "OptionLeft+Bogus", false,
       "Failed to derive generic shortcut for side-specific commandHotkey: Left Alt+Bogus"},
      {HotkeyKind::Command, "Bogus", false, "Failed to parse commandHotkey shortcut: Bogus"},
      {HotkeyKind::Command, "Control+Option+C", true, "Registered commandHotkey: Ctrl+Alt+C"},
      {HotkeyKind::Translate, "ShiftRight+C", true, "Using hybrid hotkey mode for translateHotkey: Right Shift+C"},
      // Option+Space is still registered for the dictation role's hybrid above.
      {HotkeyKind::Translate, "OptionRight+Space", false,
       "Failed to register hybrid translateHotkey Right Alt+Space: Alt+Space is already registered."},
      {HotkeyKind::Translate, "Control+Option+T", true, "Registered translateHotkey: Ctrl+Alt+T"},
      {HotkeyKind::Translate, "Option+Space", false,
       "Failed to register translateHotkey Alt+Space: Alt+Space is already registered."},
  };
  // The split checked below, failures on standard output and successes only among the traces,
  // holds for the default log level, so a level set in the surrounding environment must not apply.
  testkit::ScopedEnv level("SORVANE_LOG_LEVEL");
  level.unset();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Both captures are made anew for each row, so a row is compared with its own lines only.
    shelltest::CapturedStdout out;
    testkit::CapturedTraces traces;
    // The dictation role has its own entry point; the other two share one that takes the role.
    const bool installed = row.role == HotkeyKind::Dictation
                               ? dictation::configure_hotkey(*app_, row.text, "Test")
                               : dictation::configure_role_hotkey(*app_, row.role, row.text, "Test");
    EXPECT_EQ(installed, row.installed);
    // A hotkey put into effect is routine: a debug line. A failure reaches the terminal.
    const std::vector<std::string> line = {std::string("[Test] ") + row.line};
    std::vector<std::string> debug;
    // A trace line has a bracketed prefix before the message. Cutting after the first "] " turns
    // "[prefix] [Test] Using..." into "[Test] Using...", the form the terminal line has, so both
    // can be compared with the same expected text.
    for (const auto& l : traces.lines(host::TraceLevel::Debug)) {
      if (l.find("] [Test] ") != std::string::npos) debug.push_back(l.substr(l.find("] ") + 2));
    }
    // Each row expects its line in exactly one of the two places, and the other list must be
    // empty.
    EXPECT_EQ(out.lines_starting("[Test] "), row.installed ? std::vector<std::string>{} : line);
    EXPECT_EQ(debug, row.installed ? line : std::vector<std::string>{});
    // Failed attempts are recorded as well as successful ones, with the text as it was passed in
    // and not in the desktop's names.
    EXPECT_EQ(dictation::state(*app_).hotkeys.attempts().back(),
              (dictation::HotkeyAttempt{row.role, row.text, "Test", row.installed}));
  }
}

// What the pages are told of each role: the hotkey asked for, whether it is
// registered, why not, and what stands in after a fallback. Rows run in order.
TEST_F(HotkeyInstallTest, EachRolesStatusSaysWhetherItsHotkeyWorksAndWhyNot) {
  using dictation::HotkeyKind;
  using dictation::HotkeyStatus;
  auto* sim = app_->desktop().sim();
  ASSERT_NE(sim, nullptr);
  // Both shortcuts are taken before the first row, so registering them fails. Only Control+Shift+K
  // is also listed among the desktop's own shortcuts below, and that listing supplies the owner in
  // its reason. Control+Option+Y has no such entry, so its reason names just "another
  // application".
  ASSERT_TRUE(sim->global_shortcuts().control({{"action", "take"}, {"shortcut", "Control+Shift+K"}, {"owner", "Openbox"}}));
  ASSERT_TRUE(sim->global_shortcuts().control({{"action", "take"}, {"shortcut", "Control+Option+Y"}, {"owner", "X"}}));
  ASSERT_TRUE(sim->system_shortcuts().control(
      {{"desktopShortcuts", {{{"owner", "Openbox (ShowMenu)"}, {"shortcut", "Control+Shift+K"}}}}}));
  const std::optional<std::string> none;
  const std::string unusable = "not a key combination this desktop can register";
  struct Row {
    HotkeyKind role;
    const char* text;
    const char* source;
    // In order: the role, the hotkey asked for, whether that one is active, the reason if not, and
    // the hotkey in effect.
    HotkeyStatus want;
  };
  // The command role is refused Option+Space because the dictation fallback one row earlier holds
  // it. A working fallback does not make the status active, since that describes the hotkey asked
  // for.
  const Row rows[] = {
      {HotkeyKind::Dictation, "Control+Shift+K", "Settings",
       {HotkeyKind::Dictation, "Control+Shift+K", false, "taken by Openbox (ShowMenu)", none}},
      // The default stands in; the pages still name the keys asked for.
      {HotkeyKind::Dictation, "Option+Space", "SettingsFallback",
       {HotkeyKind::Dictation, "Control+Shift+K", false, "taken by Openbox (ShowMenu)", "Option+Space"}},
      {HotkeyKind::Command, "Option+Space", "Settings",
       {HotkeyKind::Command, "Option+Space", false, "used by Sorvane's dictation shortcut", none}},
      {HotkeyKind::Command, "Control+Option+Y", "Settings",
       {HotkeyKind::Command, "Control+Option+Y", false, "taken by another application", none}},
      {HotkeyKind::Command, "Option+Shift+Space", "SettingsFallback",
       {HotkeyKind::Command, "Control+Option+Y", false, "taken by another application", "Option+Shift+Space"}},
      {HotkeyKind::Translate, "Bogus", "Settings", {HotkeyKind::Translate, "Bogus", false, unusable, none}},
      // A failed fallback leaves nothing in effect.
      {HotkeyKind::Translate, "Control+Shift+K", "SettingsFallback",
       {HotkeyKind::Translate, "Bogus", false, unusable, none}},
      {HotkeyKind::Translate, "Control+Option+T", "Settings",
       {HotkeyKind::Translate, "Control+Option+T", true, none, "Control+Option+T"}},
      {HotkeyKind::Dictation, "ControlLeft+ShiftLeft+J", "Settings",
       {HotkeyKind::Dictation, "ControlLeft+ShiftLeft+J", true, none, "ControlLeft+ShiftLeft+J"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " " + row.source);
    if (row.role == HotkeyKind::Dictation) {
      // Frees the dictation shortcut of the earlier row first. Without this it would stay
      // registered, as the previous test shows.
      dictation::unregister_current_hotkey(*app_);
      dictation::configure_hotkey(*app_, row.text, row.source);
    } else {
      dictation::configure_role_hotkey(*app_, row.role, row.text, row.source);
    }
    const auto statuses = dictation::state(*app_).hotkeys.statuses();
    // The role's numeric value is the index into the list, so the size must be right before it is
    // used.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[static_cast<size_t>(row.role)], row.want);
  }
  // Index 1 is the command role, last changed by its fallback row. Comparing the dumped text also
  // fixes the order of the keys and the null written for a missing trigger.
  const auto json = dictation::hotkey_status_json(dictation::state(*app_).hotkeys.statuses());
  EXPECT_EQ(json[1].dump(),
            R"({"role":"command","hotkey":"Control+Option+Y","active":false,"reason":"taken by another application",)"
            R"("inEffect":"Option+Shift+Space","way":"grab","desktop":"","trigger":null})");
}

}  // namespace
