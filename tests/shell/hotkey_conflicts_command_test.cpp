#include <gtest/gtest.h>

#include "shell/shell_harness.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The page asks once for all its texts and gets one answer per text, in
// order; the owners come from the desktop's shortcut sources as they are now.
TEST(HotkeyConflictsCommand, AnswersOneOwnerOrNullPerTextFromTheDesktopsSources) {
  shelltest::ShellHarness shell;
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  auto& sources = shell.sim().system_shortcuts();
  sources.set_product_version("15.3");
  sources.set_symbolic_hotkeys_export(R"({"AppleSymbolicHotKeys":{"60":{"enabled":false}}})");
  sources.set_installed({"ChatGPT.app", "Raycast.app"});

  const json texts = {"Option+Space", "Control+Space", "Control+Shift+Space", "Option+F5", "Fn", "Cmd+K"};
  auto reply = main->invoke("detect_hotkey_conflicts", {{"hotkeys", texts}}, 5s);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  EXPECT_EQ((*reply)["data"], json::parse(R"([{"owner":"ChatGPT","inAppAction":null},null,null,null,null,null])"));

  sources.set_installed({"Microsoft Excel.app"});
  reply = main->invoke("detect_hotkey_conflicts", {{"hotkeys", {"Option+Space", "Control+Space"}}}, 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"], json::parse(R"([null,{"owner":"Microsoft Excel","inAppAction":"selects the column"}])"));
}

}  // namespace
