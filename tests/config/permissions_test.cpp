// The front-end permission set: per window label, per origin, and the
// opener's address scope.
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "config/generated_context.h"

namespace {

using config::ExecutionContext;
using nlohmann::json;

// The rights are tied to these exact labels; the tests below run each row against all five.
const std::vector<std::string> PROGRAM_WINDOWS = {"main", "permission-guide", "recorder", "tray-popover",
                                                  "visualizer"};

std::string acl(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// Tests share one resolved set, which is constant, so no check can affect a later one. An empty
// optional from check() means the command may run; otherwise it holds the refusal shown to the
// page.
class PermissionsTest : public ::testing::Test {
 protected:
  std::optional<std::string> check(const std::string& key, const std::string& window,
                                   ExecutionContext context = ExecutionContext::Local,
                                   const json& args = json::object()) {
    return config::check_command(set_, key, window, context, args);
  }
  const config::ResolvedPermissions set_ = config::resolved_permissions();
};

TEST_F(PermissionsTest, EveryProgramWindowHasTheSameRightsAndNoOtherLabelHasAny) {
  struct Row {
    std::string key;
    bool granted;
  };
  // A plugin command is refused unless it is granted by its exact name. Case and a trailing space
  // count, and a plugin name without a command grants nothing, so "plugin:store" is refused
  // although several store commands are granted.
  const std::vector<Row> rows = {
      // What the pages use.
      {"plugin:store|load", true},
      {"plugin:store|get", true},
      {"plugin:store|set", true},
      {"plugin:store|set_if_unchanged", true},
      {"plugin:store|save", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|is_visible", true},
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:dialog|open", true},
      {"plugin:autostart|is_enabled", true},
      {"plugin:positioner|move_window", true},
      {"plugin:resources|close", true},
      // Window changes, quitting and updates go through the program's own commands.
      {"plugin:window|hide", false},
      {"plugin:window|show", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|set_size", false},
      {"plugin:window|close", false},
      {"plugin:app|exit", false},
      {"plugin:updater|check", false},
      {"plugin:updater|install", false},
      {"plugin:dialog|message", false},
      {"plugin:dialog|save", false},
      {"plugin:opener|open_path", false},
      {"plugin:global-shortcut|unregister_all", false},
      // What nothing in the program uses is granted to nobody.
      {"plugin:webview|internal_toggle_devtools", false},
      {"plugin:store|clear", false},
      {"plugin:store|reset", false},
      {"plugin:store|delete", false},
      {"plugin:menu|new", false},
      {"plugin:menu|popup", false},
      {"plugin:tray|new", false},
      {"plugin:tray|set_icon", false},
      {"plugin:image|from_path", false},
      // Names that only look like grants.
      {"plugin:store|get ", false},
      {"plugin:Store|get", false},
      {"plugin:store", false},
      {"plugin:nothing|here", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    for (const auto& label : PROGRAM_WINDOWS) {
      SCOPED_TRACE(label);
      EXPECT_EQ(check(row.key, label), row.granted ? std::nullopt : std::optional<std::string>(acl(row.key)));
    }
    // A window of any other label showing one of the program's own pages.
    for (const std::string label : {"settings", "Main", "main2", "", "*"}) {
      SCOPED_TRACE("other label " + label);
      EXPECT_EQ(check(row.key, label), acl(row.key));
    }
  }
  // The program's own commands need no grant from any of the program's own pages.
  for (const std::string label : {"main", "visualizer", "somewhere-else"}) {
    // This check passes commands without the plugin prefix for any label, even an unknown one.
    // Which window may call which of them is decided separately, at dispatch: in the running
    // program the visualizer is refused quit_app, though it passes here.
    EXPECT_EQ(check("quit_app", label), std::nullopt);
    EXPECT_EQ(check("record_dictation_mark", label), std::nullopt);
  }
}

TEST_F(PermissionsTest, TheOpenerOpensOnlyMailPhoneAndWebAddresses) {
  struct Row {
    // The address is kept as JSON and not as a string so that a number and null can be tried; both
    // must be refused like a bad address, not cause an error.
    json url;
    bool allowed;
  };
  const std::vector<Row> rows = {
      {"https://tenwick.example/help", true},
      {"http://localhost:3000/", true},
      {"mailto:support@tenwick.example", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"file://", false},
      {"javascript:alert(1)", false},
      {"sorvane://open", false},
      {"ftp://files.example/x", false},
      {"HTTPS://tenwick.example", false},  // only the exact lower-case schemes are in the scope
      {" https://tenwick.example", false},
      {"", false},
      {5, false},
      {nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url.dump());
    for (const auto& label : PROGRAM_WINDOWS) {
      auto refusal = check("plugin:opener|open_url", label, ExecutionContext::Local, {{"url", row.url}});
      EXPECT_EQ(refusal.has_value(), !row.allowed) << label;
      if (refusal) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The rest of the message varies with the address.
        EXPECT_EQ(refusal->rfind("Not allowed to open url", 0), 0u) << *refusal;
      }
    }
  }
  // An acceptable address does not help a window without the grant: the refusal is the ACL one,
  // not the one about the address.
  EXPECT_EQ(check("plugin:opener|open_url", "elsewhere", ExecutionContext::Local, {{"url", "https://x.example"}}),
            acl("plugin:opener|open_url"));
}

TEST_F(PermissionsTest, TheGeneratedContextCarriesTheSet) {
  auto ctx = config::run::inner({});
  // Equal sizes alone would not prove the sets alike, so a refusal is also checked through the
  // context's own copy of the rules.
  EXPECT_EQ(ctx.authority.resolved.allowed_commands.size(), set_.allowed_commands.size());
  EXPECT_EQ(config::check_command(ctx.authority.resolved, "plugin:window|hide", "main", ExecutionContext::Local, {}),
            acl("plugin:window|hide"));
  // Nothing is denied by name. A command is refused because no grant covers it, so a newly added
  // plugin command starts out refused.
  EXPECT_TRUE(ctx.authority.resolved.denied_commands.empty());
  ASSERT_EQ(ctx.authority.resolved.global_scopes.count("opener"), 1u);
}

// A pattern must cover the whole text. "*a*b*" matches "xxaxxbxx" because its last star takes the
// final "xx"; without that star the pattern must end at a "b" and fails. A question mark stands
// for exactly one character, here the "c" of "recorder".
TEST(GlobTest, StarsAndQuestionMarks) {
  EXPECT_TRUE(config::glob_match("main", "main"));
  EXPECT_FALSE(config::glob_match("main", "main2"));
  EXPECT_TRUE(config::glob_match("https://*", "https://a/b?c"));
  EXPECT_FALSE(config::glob_match("https://*", "http://a"));
  EXPECT_TRUE(config::glob_match("re?order", "recorder"));
  EXPECT_TRUE(config::glob_match("*a*b*", "xxaxxbxx"));
  EXPECT_FALSE(config::glob_match("*a*b", "xxaxxbxx"));
  // Many stars against a long text that never matches must end quickly.
  EXPECT_FALSE(config::glob_match("*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
