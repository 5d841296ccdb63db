// A first start on the test session's desktop, whose window manager (openbox,
// stock configuration) keeps Alt+Space for its window menu: the conflict check
// the main window's page makes at first run names the window manager as the
// owner of the default dictation hotkey and finds the first replacement free;
// once the page has switched to it, that hotkey held on the keyboard starts a
// dictation.
#include <gtest/gtest.h>

#include "../dictation/road_support.h"
#include "host/settings.h"
#include "support/chromium_text_area.h"
#include "support/x11_sound_desktop.h"

namespace {

using namespace roadtest;

TEST(FirstRunHotkeyTest, TheWindowManagersAltSpaceMakesWayForAFreeHotkeyThatDictates) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;

  // A fresh installation: no hotkey written, so the default could not be had.
  RoadRig rig(json::object(), desktop);
  auto main = rig.shell().page("main");
  ASSERT_TRUE(main);

  // The page's one question: the three hotkeys and every replacement.
  const json texts = {"Option+Space",         "Option+Shift+Space",   "Control+Shift+Space",
                      "Control+Option+Space", "Control+Option+D",     "Control+Option+Command+Space",
                      "Control+Option+Shift+Space", "Command+Option+Shift+Space", "Control+Option+T",
                      "Control+Command+T"};
  auto reply = main->invoke("detect_hotkey_conflicts", {{"hotkeys", texts}}, 10s);
  ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no answer");
  const json& owners = (*reply)["data"];
  ASSERT_TRUE(owners[0].is_object()) << owners.dump();
  EXPECT_EQ(owners[0]["owner"], "Openbox (ShowMenu)");
  EXPECT_TRUE(owners[3].is_null()) << "the first replacement is taken too: " << owners.dump();

  // The page writes the replacement and announces it.
  ASSERT_TRUE(host::store_value("hotkey", "Control+Option+Space"));
  main->emit("setting-changed", {{"key", "hotkey"}, {"value", "Control+Option+Space"}});

  // The registration follows the announcement.
  ASSERT_TRUE(testkit::eventually(
      [&] {
        return desktop->global_shortcuts().is_registered(*platform::parse_shortcut("Control+Option+Space"));
      },
      10s));
  testkit::XKeyboard keys;
  ASSERT_TRUE(keys.ok());
  keys.press("Control_L");
  keys.press("Alt_L");
  keys.press("space");
  EXPECT_TRUE(testkit::eventually([&] { return !rig.seen("start-recording").empty(); }, 15s))
      << "the switched hotkey started no dictation";
  keys.release("space");
  keys.release("Alt_L");
  keys.release("Control_L");
}

}  // namespace
