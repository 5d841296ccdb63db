// Which application a dictation is aimed at: the browser and web-application
// rule on names, bundle identifiers and window titles, the capture from the
// (simulated) workspace and accessibility tree, and the per-session memory.
#include "dictation/app_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sim/accessibility_sim.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/workspace_sim.h"
#include "support/sim_desktop.h"

namespace dictation::app_context {
// Failure messages name both fields.
void PrintTo(const UsageAppContext& c, std::ostream* os) {
  *os << "{" << c.app_name << ", " << c.usage_app_name << "}";
}
}  // namespace dictation::app_context

namespace {

using nlohmann::json;
using dictation::app_context::context_from_parts;
using dictation::app_context::UsageAppContext;

// Process id shared by the workspace's frontmost record and the accessibility tree below. The two
// must agree, or the capture would look for a focused window under a process that has none.
constexpr int32_t SAFARI = 612;

// Builds an element that carries just the given attributes and leaves its other fields at their
// defaults. The map is taken by value so that it can be moved into the node.
platform::sim::AXNode node(std::map<std::string, platform::AXValue> attributes) {
  platform::sim::AXNode n;
  n.attributes = std::move(attributes);
  return n;
}

// One case of the naming rule: three inputs, then the two expected outputs. Rows are filled by
// position and all the fields share one type, so a swapped pair still compiles and merely tests
// something else.
struct ContextRow {
  const char* why;
  const char* name;
  // Empty in many rows, which leaves the name alone to decide whether the application is a
  // browser.
  const char* bundle;
  const char* title;
  // The input name with its outer white space removed and its case kept, as "GOOGLE CHROME" shows,
  // or "Unknown App" when nothing is left after trimming.
  const char* app_name;
  // The web application's fixed label, not the text found in the title: "Weekly sync - teams"
  // gives "Microsoft Teams". When the application is no browser or no pattern matches, it repeats
  // app_name.
  const char* usage_app_name;
};

// "\u2013" is the en dash, "\u2014" the em dash.
const ContextRow CONTEXT_ROWS[] = {
    // Which applications are browsers.
    {"browser by name, spaces trimmed, no known title", "  Safari  ", "", "Apple", "Safari", "Safari"},
    {"browser by name, ASCII case ignored", "GOOGLE CHROME", "", "ChatGPT", "GOOGLE CHROME", "ChatGPT"},
    {"browser by a name of two words", "Firefox Developer Edition", "", "Gmail", "Firefox Developer Edition", "Gmail"},
    {"browser by exact bundle id, any case", "Web", "COM.APPLE.SAFARI", "Gmail", "Web", "Gmail"},
    {"browser by bundle id with a channel suffix", "Chrome Canary", "com.google.Chrome.canary", "Gmail",
     "Chrome Canary", "Gmail"},
    {"bundle id trimmed before the comparison", "X", "  org.mozilla.firefox  ", "Notion", "X", "Notion"},
    {"a bundle id equal to a browser name counts", "Thing", "Vivaldi", "Figma", "Thing", "Figma"},
    {"a longer bundle id without the dot is not a browser", "Cast", "com.google.chromecast", "Gmail", "Cast", "Cast"},
    {"a bundle id that only starts like a browser name is not one", "Arcade", "arcade", "Gmail", "Arcade", "Arcade"},
    {"an editor is not a browser whatever its title", "TextEdit", "com.apple.TextEdit", "Slack | Team chat", "TextEdit",
     "TextEdit"},
    {"a name that only contains a browser name is not one", "Safari Helper", "", "Gmail", "Safari Helper",
     "Safari Helper"},
    // Missing names.
    {"empty name", "", "", "", "Unknown App", "Unknown App"},
    {"white-space name, non-breaking spaces included", " \t\u00a0", "com.example.app", "Gmail", "Unknown App",
     "Unknown App"},
    {"no name but a browser bundle still reads the title", "", "com.apple.Safari", "Inbox - Gmail", "Unknown App",
     "Gmail"},
    // The seven title patterns.
    {"title equal to the alias", "Arc", "", "ChatGPT", "Arc", "ChatGPT"},
    {"title equal after trimming and lower-casing", "Arc", "", "  GMAIL \n", "Arc", "Gmail"},
    {"alias, spaced hyphen, rest", "Arc", "", "Claude - new chat", "Arc", "Claude"},
    {"alias, spaced bar, rest", "Arc", "", "Slack | Team chat", "Arc", "Slack"},
    {"rest, spaced hyphen, alias", "Safari", "", "Inbox (3) - user - Gmail", "Safari", "Gmail"},
    {"rest, spaced en dash, alias", "Safari", "", "Roadmap \u2013 Notion", "Safari", "Notion"},
    {"rest, spaced em dash, alias", "Safari", "", "Board \u2014 Trello", "Safari", "Trello"},
    {"rest, spaced bar, alias", "Safari", "", "Home | Figma", "Safari", "Figma"},
    {"second alias of a group", "Brave", "", "le chat - Mistral AI", "Brave", "Mistral"},
    {"second alias as a suffix", "Edge", "", "Weekly sync - teams", "Edge", "Microsoft Teams"},
    {"alias of two words", "Edge", "", "Q3 budget - Google Sheets", "Edge", "Google Sheets"},
    // What does not match.
    {"prefix pattern needs the alias at the start", "Google Chrome", "", "Project Teams - Notes", "Google Chrome",
     "Google Chrome"},
    {"alias inside a word", "Safari", "", "gmailx", "Safari", "Safari"},
    {"alias after a separator but followed by more", "Safari", "", "Inbox - Gmail Help", "Safari", "Safari"},
    {"hyphen without spaces", "Safari", "", "Inbox-Gmail", "Safari", "Safari"},
    {"en dash as a prefix separator is not a pattern", "Safari", "", "Gmail \u2013 Inbox", "Safari", "Safari"},
    {"em dash without spaces", "Safari", "", "Inbox\u2014Gmail", "Safari", "Safari"},
    {"colon is not a separator", "Safari", "", "Inbox: Gmail", "Safari", "Safari"},
    {"a leading separator is trimmed away with its space", "Safari", "", " - gmail", "Safari", "Safari"},
    {"empty title", "Safari", "", "", "Safari", "Safari"},
    {"only ASCII letters are folded (Kelvin sign)", "Safari", "", "Inbox - Slac\u212a", "Safari", "Safari"},
    // Group order decides, not the position in the title.
    {"earlier group wins over an earlier position", "Safari", "", "Outlook - Google Docs", "Safari", "Google Docs"},
    {"group order between Gmail and Slack", "Safari", "", "Slack - Gmail", "Safari", "Gmail"},
};

// Runs the pure rule without a desktop. For "Inbox (3) - user - Gmail" in Safari, the alias after
// the last spaced hyphen matches, so the pair is Safari and Gmail; the same title in an editor
// would leave both fields at the editor's name.
TEST(AppContextRuleTest, BrowsersTitlesAndGroupOrder) {
  for (const auto& row : CONTEXT_ROWS) {
    SCOPED_TRACE(row.why);
    // The parentheses around the expected value keep the macro from splitting its braced list at
    // the comma.
    EXPECT_EQ(context_from_parts(row.name, row.bundle, row.title), (UsageAppContext{row.app_name, row.usage_app_name}));
  }
}

// ---- capture from the desktop ----

class AppContextCaptureTest : public ::testing::Test {
 protected:
  // A new desktop for the rest of the test.
  void fresh() { desktop_ = testkit::sim_desktop(); }
  // The simulator behind the current desktop. Fetch it again after fresh(), which replaces the
  // desktop that an earlier reference belongs to.
  platform::sim::SimDesktop& sim() { return testkit::sim(*desktop_); }
  // Applies one JSON control to the simulator. A rejected control fails the test, but the
  // assertion leaves just this helper, so the calling test goes on to its own checks.
  void control(json c) {
    // Accessibility is the default facility, so only workspace controls have to name theirs. The
    // right side is evaluated first, so the lookup still sees a missing key as missing.
    c["facility"] = c.value("facility", "accessibility");
    auto st = sim().apply_control(c);
    ASSERT_TRUE(st) << st.error().message;
  }

  std::shared_ptr<platform::Desktop> desktop_ = testkit::sim_desktop();
};

// Each row breaks a different step between the frontmost application and its window title. A
// failed title lookup costs only the web application's name: the result falls back to Safari for
// both fields, because that name comes from the workspace.
TEST_F(AppContextCaptureTest, ReadsTheFrontmostApplicationAndItsFocusedWindowTitle) {
  struct Row {
    const char* why;
    std::vector<json> desktop;  // controls applied after the reset
    UsageAppContext want;
  };
  const json safari_front = {{"facility", "workspace"},
                             {"frontmost", {{"name", "Safari"}, {"bundleId", "com.apple.Safari"}, {"pid", SAFARI}}}};
  // Links the application to its window by the id "win". The title is passed as JSON so that a row
  // can supply a number, or null for no title.
  auto tree = [](json title) {
    json window = {{"id", "win"}, {"attributes", json::object()}};
    // A null title leaves the attribute out altogether, which is a different case from an
    // attribute holding a null value.
    if (!title.is_null()) window["attributes"]["AXTitle"] = title;
    return json{{"applications", {{{"pid", SAFARI}, {"attributes", {{"AXFocusedWindow", {{"element", "win"}}}}}}}},
                {"elements", {window}}};
  };
  // Describes an application without any window element. Placed after tree() in a row, it acts on
  // the process that tree() has already set up.
  auto application = [](json app) { return json{{"applications", json::array({app})}}; };
  const std::vector<Row> rows = {
      {"nothing is frontmost", {{{"facility", "workspace"}, {"frontmost", nullptr}}}, {"Unknown App", "Unknown App"}},
      {"a browser showing a web application", {safari_front, tree("Inbox (3) - user - Gmail")}, {"Safari", "Gmail"}},
      {"the title is not text", {safari_front, tree(42)}, {"Safari", "Safari"}},
      {"the window has no title", {safari_front, tree(nullptr)}, {"Safari", "Safari"}},
      {"Accessibility not granted", {safari_front, tree("Inbox - Gmail"), {{"trusted", false}}}, {"Safari", "Safari"}},
      {"the application has no focused window",
       {safari_front, application({{"pid", SAFARI}, {"attributes", json::object()}})},
       {"Safari", "Safari"}},
      {"the application element cannot be made",
       {safari_front, tree("Inbox - Gmail"), application({{"pid", SAFARI}, {"refused", true}})},
       {"Safari", "Safari"}},
      {"the focused window closed meanwhile",
       {safari_front, tree("Inbox - Gmail"), {{"remove", {"win"}}}},
       {"Safari", "Safari"}},
      {"the name is missing and the bundle says browser",
       {{{"facility", "workspace"}, {"frontmost", {{"bundleId", "com.apple.Safari"}, {"pid", SAFARI}}}},
        tree("Inbox - Gmail")},
       {"Unknown App", "Gmail"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Without a new desktop, a refused application or a withdrawn permission would carry over into
    // the following rows.
    fresh();
    // Order matters: the window has to exist before a later control can remove it.
    for (const auto& c : row.desktop) control(c);
    EXPECT_EQ(dictation::app_context::capture_usage_app_context(*desktop_), row.want);
  }
}

// Slack is not a browser, so its result would be the same whichever window was read. The call log
// is what proves that the lookup followed the frontmost process.
TEST_F(AppContextCaptureTest, AsksForTheTitleOfTheFrontmostProcessWindow) {
  // Mail is the decoy: it is running and has a focused window of its own, but it is not in front.
  sim().workspace().set_running({{"Mail", "com.apple.mail", 300}});
  sim().workspace().set_frontmost(platform::RunningApplication{"Slack", "com.tinyspeck.slackmacgap", 77});
  sim().accessibility().set_application(300, node({{"AXFocusedWindow", platform::AXElement{"mail"}}}));
  sim().accessibility().set_application(77, node({{"AXFocusedWindow", platform::AXElement{"slack"}}}));
  sim().accessibility().set_element("slack", node({{"AXTitle", std::string("general")}}));
  EXPECT_EQ(dictation::app_context::capture_usage_app_context(*desktop_), (UsageAppContext{"Slack", "Slack"}));

  // Reduces the log to pairs of element and attribute, so the comparison ignores whatever else a
  // call records.
  std::vector<json> reads;
  for (const auto& call : sim().calls("accessibility")) reads.push_back({call["element"], call["attribute"]});
  // Exact equality fixes the order and the number of reads: first the focused window of process
  // 77, then that window's title. A read of process 300 or a repeated query would fail here. It
  // also shows that the title is fetched even for an application that is not a browser.
  EXPECT_EQ(reads, (std::vector<json>{{"app:77", "AXFocusedWindow"}, {"slack", "AXTitle"}}));
}

// The memory holds one session at a time, and the session number guards it against being read by
// another.
TEST(SessionStyleAppTest, AnswersOnlyForTheSessionLastRemembered) {
  dictation::app_context::SessionStyleApp style;
  style.remember(41, "Gmail");
  // Replaces the entry for 41 instead of adding a second one.
  style.remember(42, "Slack");
  // The finish path of session 41 ends after session 42 started: it falls back.
  EXPECT_EQ(style.of(41), std::nullopt);
  EXPECT_EQ(style.of(42), "Slack");
  // A session that was never remembered gets no answer either, rather than the latest value,
  // "Slack".
  EXPECT_EQ(style.of(43), std::nullopt);
}

}  // namespace
