// The accessibility questions (focused window, its frame and full-screen
// flag, editable-text focus) over scripted trees of the simulated desktop,
// driven through the same controls browser tests use.
#include "platform/focused_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/desktop_sim.h"

namespace {

using nlohmann::json;
// Process id that the script and the queries must share. A row that replaces the applications list
// has to name it again, or the query would be about a process nobody scripted.
constexpr int32_t PID = 501;

// Each test gets its own fixture, and so its own simulated desktop. Tests script it with JSON
// controls and then ask the functions under test through ax(). Table tests also call fresh() for
// each row, so that one row's state cannot decide the next row's result.
class AccessibilityHelpersTest : public ::testing::Test {
 protected:
  // A new simulated desktop: nothing scripted.
  void fresh() { sim_ = std::make_unique<platform::sim::SimDesktop>(); }
  platform::sim::SimDesktop& sim() { return *sim_; }
  // The reference belongs to the current desktop and dangles once fresh() replaces it, so fetch it
  // again for each query rather than keeping it.
  platform::Accessibility& ax() { return sim_->accessibility(); }

  // Scripts the application PID with a focused window "win" holding `window`
  // attributes, plus any extra control members.
  void script(json window, json extra = json::object()) {
    // In nlohmann initializer lists, a list made only of pairs that start with a string becomes an
    // object, and other lists become arrays. The extra braces around each application and element
    // therefore make arrays of objects; removing a level changes the JSON's shape.
    json c = {{"facility", "accessibility"},
              {"applications", {{{"pid", PID}, {"attributes", {{"AXFocusedWindow", {{"element", "win"}}}}}}}},
              {"elements", {{{"id", "win"}, {"attributes", window}}}}};
    // An extra member replaces the whole top-level member of the same name; nothing is merged. A
    // row that passes "applications" thus drops the default AXFocusedWindow, and one that passes
    // "elements" must repeat the window's attributes. A new key, such as "trusted" or "remove", is
    // simply added.
    for (auto& [k, v] : extra.items()) c[k] = v;
    auto st = sim().apply_control(c);
    // A fatal assertion returns from this helper only, not from the test that called it.
    ASSERT_TRUE(st) << st.error().message;
  }

  // Created up front so that tests which never call fresh() have a desktop too.
  std::unique_ptr<platform::sim::SimDesktop> sim_ = std::make_unique<platform::sim::SimDesktop>();
};

TEST_F(AccessibilityHelpersTest, FocusedWindowFrameAndFullScreenOverScriptedTrees) {
  // Shared by the rows whose trouble lies outside the window's attributes, so that an empty result
  // there cannot come from an incomplete window.
  const json whole = {
      {"AXPosition", {{"point", {10, 38}}}}, {"AXSize", {{"size", {800, 600}}}}, {"AXFullScreen", true}};
  struct Row {
    const char* why;
    json window;
    json extra;
    std::string focused_error;  // empty: focused_window succeeds
    std::optional<platform::Rect> frame;
    std::optional<bool> fullscreen;
  };
  // The three questions can fail separately. A frame needs both a readable position and a readable
  // size, yet a failed size read still leaves the full-screen flag true. In the last row the
  // application still names "win" as focused, so focused_window succeeds while both reads from the
  // removed window give nothing.
  const std::vector<Row> rows = {
      {"a window with everything", whole, json::object(), "", platform::Rect{10, 38, 800, 600}, true},
      {"a window that is not full screen",
       {{"AXPosition", {{"point", {0, 0}}}}, {"AXSize", {{"size", {1, 2}}}}, {"AXFullScreen", false}},
       json::object(),
       "",
       platform::Rect{0, 0, 1, 2},
       false},
      {"Accessibility not granted",
       whole,
       {{"trusted", false}},
       "AXFocusedWindow unavailable (AXError -25211)",
       std::nullopt,
       std::nullopt},
      {"the system refuses the application element",
       whole,
       {{"applications", {{{"pid", PID}, {"refused", true}}}}},
       "AXUIElementCreateApplication returned null",
       std::nullopt,
       std::nullopt},
      {"the application has no focused window",
       whole,
       {{"applications", {{{"pid", PID}, {"attributes", json::object()}}}}},
       "AXFocusedWindow unavailable (AXError -25212)",
       std::nullopt,
       std::nullopt},
      {"the application does not answer",
       whole,
       {{"applications", {{{"pid", PID}, {"errors", {{"AXFocusedWindow", -25204}}}}}}},
       "AXFocusedWindow unavailable (AXError -25204)",
       std::nullopt,
       std::nullopt},
      {"the window has a position but no size",
       {{"AXPosition", {{"point", {5, 5}}}}, {"AXFullScreen", false}},
       json::object(),
       "",
       std::nullopt,
       false},
      {"the size read fails",
       whole,
       {{"elements", {{{"id", "win"}, {"attributes", whole}, {"errors", {{"AXSize", -25205}}}}}}},
       "",
       std::nullopt,
       true},
      {"the position holds a size",
       {{"AXPosition", {{"size", {5, 5}}}}, {"AXSize", {{"size", {800, 600}}}}},
       json::object(),
       "",
       std::nullopt,
       std::nullopt},
      {"the full-screen flag is a number, not a flag",
       {{"AXPosition", {{"point", {1, 1}}}}, {"AXSize", {{"size", {2, 2}}}}, {"AXFullScreen", 1}},
       json::object(),
       "",
       platform::Rect{1, 1, 2, 2},
       std::nullopt},
      {"the focused window has gone", whole, {{"remove", {"win"}}}, "", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Needed because script() does not reset "trusted": without a new desktop, a row that turned
    // it off could affect those after it.
    fresh();
    script(row.window, row.extra);
    auto window = platform::macos::focused_window(ax(), PID);
    if (row.focused_error.empty()) {
      ASSERT_TRUE(window) << window.error().message;
      EXPECT_EQ(window->id, "win");
    } else {
      ASSERT_FALSE(window);
      EXPECT_EQ(window.error().message, row.focused_error);
    }
    // Both helpers take the process id, not the window found above, so they are checked in failing
    // rows too, where nullopt is expected.
    EXPECT_EQ(platform::macos::focused_window_frame(ax(), PID), row.frame);
    EXPECT_EQ(platform::macos::focused_window_is_fullscreen(ax(), PID), row.fullscreen);
  }
}

// Nothing is scripted here, so the id is unknown to the desktop. The error is the same one as for
// an application that does not answer.
TEST_F(AccessibilityHelpersTest, ProcessNotRunningGivesCannotComplete) {
  auto window = platform::macos::focused_window(ax(), 9999);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message, "AXFocusedWindow unavailable (AXError -25204)");
}

// A settable AXValue is enough for true, whatever the role. Otherwise the role decides: text
// field, text area, search field and combo box count, compared exactly. A missing or non-string
// role is an error rather than false.
TEST_F(AccessibilityHelpersTest, EditableTextFocusBySettableValueOrRole) {
  struct Row {
    const char* why;
    json control;  // applied after the reset
    std::optional<bool> editable;
    std::string error;  // when not editable-or-not
  };
  // Builds a control whose system-wide focus points at the given element. The element is taken by
  // value so that the id linking the two can be added here.
  auto focus = [](json element) {
    element["id"] = "field";
    return json{{"facility", "accessibility"},
                {"systemWide", {{"attributes", {{"AXFocusedUIElement", {{"element", "field"}}}}}}},
                {"elements", {element}}};
  };
  const std::vector<Row> rows = {
      {"a custom view with a settable value and any role",
       focus({{"attributes", {{"AXRole", "AXGroup"}, {"AXValue", "draft"}}}, {"settable", {"AXValue"}}}), true, ""},
      {"a settable value needs no role at all", focus({{"attributes", json::object()}, {"settable", {"AXValue"}}}),
       true, ""},
      {"a button whose value cannot be set", focus({{"attributes", {{"AXRole", "AXButton"}}}}), false, ""},
      {"a combo box whose value cannot be set", focus({{"attributes", {{"AXRole", "AXComboBox"}}}}), true, ""},
      {"a text field", focus({{"attributes", {{"AXRole", "AXTextField"}}}}), true, ""},
      {"a text area", focus({{"attributes", {{"AXRole", "AXTextArea"}}}}), true, ""},
      {"a search field", focus({{"attributes", {{"AXRole", "AXSearchField"}}}}), true, ""},
      {"roles compare exactly", focus({{"attributes", {{"AXRole", "axtextfield"}}}}), false, ""},
      {"the settable check fails but the role says text",
       focus({{"attributes", {{"AXRole", "AXTextArea"}}}, {"errors", {{"AXValue", -25205}}}}), true, ""},
      {"a role that is not text", focus({{"attributes", {{"AXRole", 7}}}}), std::nullopt, "AXRole was not a string"},
      {"no role and no settable value", focus({{"attributes", json::object()}}), std::nullopt,
       "AXRole unavailable (AXError -25212)"},
      {"nothing has the focus",
       {{"facility", "accessibility"}, {"systemWide", {{"attributes", json::object()}}}},
       std::nullopt,
       "AXFocusedUIElement unavailable (AXError -25212)"},
      {"Accessibility not granted",
       [&] {
         // Starts from a text field, which would otherwise give true, so the expected error can
         // only come from the missing permission.
         auto c = focus({{"attributes", {{"AXRole", "AXTextField"}}}});
         c["trusted"] = false;
         return c;
       }(),
       std::nullopt, "AXFocusedUIElement unavailable (AXError -25211)"},
      {"the system-wide element cannot be made",
       {{"facility", "accessibility"}, {"systemWide", {{"refused", true}}}},
       std::nullopt,
       "AXUIElementCreateSystemWide returned null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fresh();
    auto st = sim().apply_control(row.control);
    ASSERT_TRUE(st) << st.error().message;
    auto editable = platform::macos::has_editable_text_focus(ax());
    // Tests whether an answer is expected, not what it is: a row expecting false also takes this
    // branch.
    if (row.editable) {
      ASSERT_TRUE(editable) << editable.error().message;
      EXPECT_EQ(*editable, *row.editable);
    } else {
      ASSERT_FALSE(editable) << *editable;
      EXPECT_EQ(editable.error().message, row.error);
    }
  }
}

// The button has no settable value, so the first question does not settle the matter and the role
// has to be read as well.
TEST_F(AccessibilityHelpersTest, AsksTheValueBeforeTheRole) {
  auto st =
      sim().apply_control({{"facility", "accessibility"},
                                    {"systemWide", {{"attributes", {{"AXFocusedUIElement", {{"element", "field"}}}}}}},
                                    {"elements", {{{"id", "field"}, {"attributes", {{"AXRole", "AXButton"}}}}}}});
  ASSERT_TRUE(st);
  // Requires only that an answer came back; for this button the answer itself is false.
  ASSERT_TRUE(platform::macos::has_editable_text_focus(ax()));
  std::vector<json> asked;
  for (const auto& c : sim().calls("accessibility"))
    asked.push_back({c["call"], c["element"], c["attribute"]});
  // The whole list is compared, so an additional, missing or reordered call fails the test.
  EXPECT_EQ(asked, (std::vector<json>{{"copy_attribute_value", "system-wide", "AXFocusedUIElement"},
                                      {"is_attribute_settable", "field", "AXValue"},
                                      {"copy_attribute_value", "field", "AXRole"}}));
}

// A control is applied entirely or not at all. This one pairs a valid "trusted" change with a
// malformed point; had either part taken effect, the final query would no longer give true.
TEST_F(AccessibilityHelpersTest, ABadControlLeavesTheTreeAsItWas) {
  script({{"AXFullScreen", true}});
  auto refused = sim().apply_control(
      {{"facility", "accessibility"},
       {"trusted", false},
       {"elements", {{{"id", "win"}, {"attributes", {{"AXFullScreen", {{"point", "not numbers"}}}}}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(platform::macos::focused_window_is_fullscreen(ax(), PID), true);
}

}  // namespace
