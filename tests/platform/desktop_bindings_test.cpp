// How a shortcut is written for each desktop that binds it itself, and what
// sway's tree says of the window in front.
#include "platform/linux/desktop_bindings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/linux/sway_workspace.h"

namespace {

// One shortcut is parsed once and written four ways. Command becomes LOGO, Super, Mod4 or SUPER,
// and Option becomes ALT, Alt or Mod1. Modifiers come out in a fixed order, not as typed:
// Command+Shift+K gives SHIFT+LOGO+k for the portal.
TEST(DesktopBindingsTest, EachDesktopGetsTheKeysInItsOwnWords) {
  struct Case {
    const char* text;
    const char* portal;
    const char* gnome;
    const char* sway;
    const char* hyprland;
  };
  // Enter turns into the key name Return, and letters become lower case. The comma key is spelled
  // out as a word, which matters for Hyprland, where a comma separates the modifiers from the key.
  const Case cases[] = {
      {"Option+Space", "ALT+space", "<Alt>space", "Mod1+space", "ALT, space"},
      {"Command+Shift+K", "SHIFT+LOGO+k", "<Shift><Super>k", "Shift+Mod4+k", "SHIFT SUPER, k"},
      {"Control+Option+F5", "CTRL+ALT+F5", "<Control><Alt>F5", "Control+Mod1+F5", "CTRL ALT, F5"},
      {"Control+Shift+Enter", "CTRL+SHIFT+Return", "<Control><Shift>Return", "Control+Shift+Return", "CTRL SHIFT, Return"},
      {"Option+Comma", "ALT+comma", "<Alt>comma", "Mod1+comma", "ALT, comma"},
  };
  for (const auto& c : cases) {
    auto s = platform::parse_shortcut(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(platform::portal_trigger(*s), c.portal) << c.text;
    EXPECT_EQ(platform::gnome_accelerator(*s), c.gnome) << c.text;
    EXPECT_EQ(platform::sway_combination(*s), c.sway) << c.text;
    EXPECT_EQ(platform::hyprland_combination(*s), c.hyprland) << c.text;
  }
}

// Each binding needs two lines, one for the key going down and one for it coming up. A plain path
// stays bare. In a quoted path, an apostrophe closes the quotes, is written escaped and opens them
// again.
TEST(DesktopBindingsTest, BindingLinesPressAndReleaseTheRoleAndQuoteTheProgramForTheShell) {
  auto s = *platform::parse_shortcut("Option+Space");
  const std::vector<std::string> sway = {
      "bindsym Mod1+space exec /usr/bin/sorvane --hotkey dictation press",
      "bindsym --release Mod1+space exec /usr/bin/sorvane --hotkey dictation release"};
  EXPECT_EQ(platform::sway_binding_lines("dictation", s, "/usr/bin/sorvane"), sway);
  const std::vector<std::string> hyprland = {
      "bind = ALT, space, exec, '/home/a b/it'\\''s/sorvane' --hotkey translate press",
      "bindr = ALT, space, exec, '/home/a b/it'\\''s/sorvane' --hotkey translate release"};
  EXPECT_EQ(platform::hyprland_binding_lines("translate", s, "/home/a b/it's/sorvane"), hyprland);
  // The quotes stop the shell from expanding $HOME and from ending the command at the semicolon.
  EXPECT_EQ(platform::hotkey_command("/opt/$HOME;x", "command", "toggle"), "'/opt/$HOME;x' --hotkey command toggle");
}

TEST(SwayWorkspaceTest, TheFocusedWindowIsTheFrontmostApplicationNativeOrXWayland) {
  // The focused window lies several levels deep, after a sibling without focus, so the search has
  // to walk the whole tree and not stop at the first window.
  const auto tree = nlohmann::json::parse(R"({
    "type": "root", "focused": false, "nodes": [{"type": "output", "focused": false, "nodes": [
      {"type": "workspace", "focused": false, "nodes": [
        {"type": "con", "focused": false, "app_id": "org.gnome.TextEditor", "pid": 10, "shell": "xdg_shell", "nodes": []},
        {"type": "con", "focused": true, "app_id": "foot", "pid": 42, "shell": "xdg_shell", "fullscreen_mode": 1, "nodes": []}
      ], "floating_nodes": []}]}]})");
  auto focus = platform::sway_focused(tree);
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->app, (platform::RunningApplication{"foot", "foot", 42}));
  EXPECT_FALSE(focus->xwayland);
  EXPECT_TRUE(focus->fullscreen);

  // An XWayland window has a null app_id, so its name comes from the window class, not the
  // instance. This one is found among the floating nodes, and without a fullscreen_mode it counts
  // as not fullscreen.
  const auto xwayland = nlohmann::json::parse(R"({"type": "root", "nodes": [], "floating_nodes": [
      {"type": "floating_con", "focused": true, "app_id": null, "pid": 7, "shell": "xwayland",
       "window_properties": {"class": "XTerm", "instance": "xterm"}}]})");
  focus = platform::sway_focused(xwayland);
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->app.name, "XTerm");
  EXPECT_TRUE(focus->xwayland);
  EXPECT_FALSE(focus->fullscreen);

  // A focused workspace (no window) is no application.
  EXPECT_FALSE(platform::sway_focused(nlohmann::json::parse(R"({"type": "workspace", "focused": true, "nodes": []})")));
}

}  // namespace
