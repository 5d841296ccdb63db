// A first start on the test session's desktop, whose window manager (openbox,
// stock configuration) keeps Alt+Space for its window menu: the conflict check
// the main window's page makes at first run names the window manager as the
// owner of the default dictation hotkey and finds the first replacement free;
// once the page has switched to it, that hotkey held on the keyboard starts a
// dictation.
#include <gtest/gtest.h>

#include "../dictation/road_support.h"
#include "host/settings.h"
#include "platform/linux/x11_global_shortcuts.h"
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

// What the program really has registered, asked of it as the pages ask: the
// window manager's Alt+Space is not active from the start (nothing stands in:
// the default is the one refused); keys another client of the display holds
// are named as taken, and become active once that client lets go.
TEST(FirstRunHotkeyTest, AHotkeyTheDisplayRefusesIsReportedNotActiveWithWhoHoldsIt) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  RoadRig rig(json::object(), desktop);
  auto main = rig.shell().page("main");
  ASSERT_TRUE(main);
  const auto dictation_status = [&]() -> json {
    auto reply = main->invoke("hotkey_status", json::object(), 10s);
    if (!reply || !(*reply)["ok"].get<bool>()) return json();
    return (*reply)["data"][0];
  };
  EXPECT_EQ(dictation_status(), (json{{"role", "dictation"},
                                      {"hotkey", "Option+Space"},
                                      {"active", false},
                                      {"reason", "taken by Openbox (ShowMenu)"},
                                      {"inEffect", nullptr},
                                      {"way", "grab"},
                                      {"desktop", ""},
                                      {"trigger", nullptr}}));

  // Another client of the display grabs Ctrl+Shift+K first. The display drops
  // an exited client's grabs once it has seen it go: poll for the grab.
  auto other = platform::x11_global_shortcuts();
  ASSERT_NE(other, nullptr);
  const auto keys = *platform::parse_shortcut("Control+Shift+K");
  ASSERT_TRUE(testkit::eventually([&] { return other->register_shortcut(keys, {}).ok(); }, 5s));
  const auto choose = [&](const std::string& hotkey) {
    ASSERT_TRUE(host::store_value("hotkey", hotkey));
    main->emit("setting-changed", {{"key", "hotkey"}, {"value", hotkey}});
  };
  choose("Control+Shift+K");
  ASSERT_TRUE(testkit::eventually([&] { return dictation_status()["hotkey"] == "Control+Shift+K"; }, 10s));
  const json refused = dictation_status();
  EXPECT_EQ(refused["active"], false);
  EXPECT_TRUE(refused["reason"].get<std::string>().starts_with("taken by ")) << refused.dump();
  EXPECT_FALSE(desktop->global_shortcuts().is_registered(keys));

  // Once the other client lets go, the same keys are ours.
  ASSERT_TRUE(other->unregister_shortcut(keys));
  choose("Control+Shift+K");
  ASSERT_TRUE(testkit::eventually([&] { return dictation_status()["active"] == true; }, 10s));
  EXPECT_EQ(dictation_status()["inEffect"], "Control+Shift+K");
  EXPECT_TRUE(desktop->global_shortcuts().is_registered(keys));
}

}  // namespace
