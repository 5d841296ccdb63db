// The test-control side of the simulated facilities the paste path and music
// pausing use: each control as the channel sends it, what it changes, and
// the controls it refuses.
#include <gtest/gtest.h>

#include "platform/scripting.h"
#include "platform/sim/desktop_sim.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends JSON controls to a simulated desktop through apply_control and looks at the outcome from
// two sides: the facility calls a program would make, and the state that dump() reports. The first
// test pairs accepted controls with a check to run afterwards; the second lists controls that must
// come back false. Every row builds its own desktop and clock, so nothing set by one row reaches
// the next. The script constant ties a control to a call: the control names the script by its
// source text, and run() must find the answer under it.
constexpr platform::FixedScript PLAY{"tell application id \"com.apple.Music\" to play"};

TEST(InsertionSimControls, EachControlChangesWhatTheProgramSees) {
  struct Row {
    std::string name;
    json control;
    std::function<void(platform::Desktop&)> check;
  };
  const std::vector<Row> rows{
      {"key-ups fail",
       {{"facility", "key_events"}, {"failAt", "keyup alloc"}},
       [](platform::Desktop& d) {
         // The key-down still goes through while the key-up fails with the failAt text as its
         // message. The posted count below therefore stays at 1: a failed event is not counted.
         EXPECT_TRUE(d.key_events().post({9, 0x100000, true}));
         auto up = d.key_events().post({9, 0x100000, false});
         ASSERT_FALSE(up);
         EXPECT_EQ(up.error().message, "keyup alloc");
         EXPECT_EQ(d.sim()->dump()["key_events"]["state"]["posted"], 1);
       }},
      {"a script's answer",
       {{"facility", "scripting"}, {"answers", json::array({{{"script", std::string(PLAY.source())}, {"result", "ok"}}})}},
       [](platform::Desktop& d) { EXPECT_EQ(d.scripting().run(PLAY, 100ms).value_or("?"), "ok"); }},
      {"a script's failure",
       {{"facility", "scripting"},
        {"answers", json::array({{{"script", std::string(PLAY.source())}, {"error", "AppleScript execution failed"}}})}},
       [](platform::Desktop& d) {
         auto out = d.scripting().run(PLAY, 100ms);
         // ASSERT leaves just this lambda, but that is enough to keep error() from being read on a
         // result that holds a value.
         ASSERT_FALSE(out);
         EXPECT_EQ(out.error().message, "AppleScript execution failed");
       }},
      {"an automation answer",
       {{"facility", "scripting"}, {"automation", {{"com.spotify.client", -1743}}}},
       [](platform::Desktop& d) {
         // Both applications must be running here, so that the -1744 expected for Music comes from
         // its having no automation entry and not from its being absent.
         d.sim()->workspace().set_running({{"Spotify", "com.spotify.client", 502}, {"Music", "com.apple.Music", 501}});
         // A bare number in the control serves as the answer both without and with a prompt, hence
         // -1743 twice.
         EXPECT_EQ(d.scripting().automation_permission("com.spotify.client", "****", "****", false), -1743);
         EXPECT_EQ(d.scripting().automation_permission("com.spotify.client", "****", "****", true), -1743);
         EXPECT_EQ(d.scripting().automation_permission("com.apple.Music", "hook", "Paus", false), -1744);
       }},
      {"an automation answer before and after the prompt",
       {{"facility", "scripting"}, {"automation", {{"com.apple.Music", {{"code", -1744}, {"askedCode", 0}}}}}},
       [](platform::Desktop& d) {
         EXPECT_EQ(d.sim()->dump()["scripting"]["state"]["automation"]["com.apple.Music"],
                   (json{{"code", -1744}, {"askedCode", 0}}));
         d.sim()->workspace().set_running({{"Music", "com.apple.Music", 501}});
         // The order of these three calls matters: without asking the code stays -1744, asking
         // moves it to askedCode 0, and that 0 then stands for a call that does not ask.
         EXPECT_EQ(d.scripting().automation_permission("com.apple.Music", "hook", "Paus", false), -1744);
         EXPECT_EQ(d.scripting().automation_permission("com.apple.Music", "hook", "Paus", true), 0);
         EXPECT_EQ(d.scripting().automation_permission("com.apple.Music", "hook", "Paus", false), 0);
       }},
      {"another application's items",
       {{"facility", "pasteboard"}, {"items", json::array({{{"public.png", "PNG"}}, {{"public.utf8-plain-text", "t"}}})}},
       [](platform::Desktop& d) {
         EXPECT_EQ(d.pasteboard().items().size(), 2u);
         // types() speaks for the first item alone, although items() holds two; the second item's
         // text type shows up in the dump.
         EXPECT_EQ(d.pasteboard().types(), (std::vector<std::string>{"public.png"}));
         EXPECT_EQ(d.sim()->dump()["pasteboard"]["state"]["items"][1]["public.utf8-plain-text"], "t");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    ASSERT_TRUE(desktop->sim()->apply_control(row.control));
    row.check(*desktop);
  }
}

TEST(InsertionSimControls, MalformedControlsAreRefused) {
  // Refused in turn: no failAt, a failAt that is a number, scripting with neither answers nor
  // automation, an answer without its script, an automation entry with askedCode but no code, and
  // a volume sent to sounds.
  const std::vector<json> refused{
      {{"facility", "key_events"}},
      {{"facility", "key_events"}, {"failAt", 3}},
      {{"facility", "scripting"}},
      {{"facility", "scripting"}, {"answers", json::array({{{"result", "no script named"}}})}},
      {{"facility", "scripting"}, {"automation", {{"com.apple.Music", {{"askedCode", 0}}}}}},
      {{"facility", "sounds"}, {"volume", 1}},
  };
  for (const auto& control : refused) {
    // These rows have no names, so the control's own JSON identifies the one that failed.
    SCOPED_TRACE(control.dump());
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    EXPECT_FALSE(desktop->sim()->apply_control(control));
  }
}

}  // namespace
