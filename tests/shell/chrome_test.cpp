// The shell's native duties on the simulated desktop: the window chrome's
// materials, the Dock rule, and the update badge on the status icon.
#include <gtest/gtest.h>

#include "host/runtime.h"
#include "platform/application.h"
#include "platform/sim/status_bar_sim.h"
#include "platform/sim/visual_effects_sim.h"
#include "platform/visual_effects.h"
#include "shell/chrome.h"
#include "shell/shell_harness.h"
#include "menubar/status_icon.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shelltest::ShellHarness;

// Each test builds its own shell on the simulated desktop and a client for the page of the main
// window. Commands go in through that client as a page would send them, and the results are read
// back from the simulators. A missing page is a fatal failure in SetUp, so the test bodies use
// main_ without checking it.
class NativeDutiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_unique<ShellHarness>();
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
  }
  void TearDown() override {
    // The page client is released first, while the shell it was obtained from still exists.
    main_.reset();
    shell_.reset();
  }

  // Folds the outcomes of a call into one string: empty on success, the error text on a refusal,
  // "<no answer>" when no reply came. Comparing with "" thus checks both that the command answered
  // and that it succeeded.
  std::string error_of(const std::string& cmd, const json& args) {
    auto reply = main_->invoke(cmd, args);
    if (!reply) return "<no answer>";
    return (*reply)["ok"].get<bool>() ? "" : (*reply)["error"].get<std::string>();
  }

  std::unique_ptr<ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> main_;
};

// One row per material boundary; rows run in turn on the same two windows, so
// the table also proves that each application replaces the one before.
TEST_F(NativeDutiesTest, ChromeMaterialsByThemeAndTransparencyReplaceTheEarlierView) {
  struct Row {
    const char* theme;
    json transparency;
    int main;
    int tray;
  };
  // The rows sit on both sides of each threshold, and the threshold itself belongs to the upper
  // band: light at 0.3799 wants 18 and 18, at 0.38 it wants 12 and 5. An unknown theme gets the
  // dark values, and numbers outside 0 to 1 fall into the outermost bands, -3 into the lowest and
  // 7 into the highest.
  const Row rows[] = {
      {"highContrast", 0.2, 13, 13},
      {"highContrast", 1, 13, 13},
      {"light", 0.3799, 18, 18},
      {"light", 0.38, 12, 5},
      {"light", 0.7199, 12, 5},
      {"light", 0.72, 6, 6},
      {"dark", 0.3499, 21, 12},
      {"dark", 0.35, 7, 5},
      {"dark", 0.6499, 7, 5},
      {"dark", 0.65, 6, 6},
      {"dark", 1, 6, 6},
      {"sepia", -3, 21, 12},
      {"Light", 0.5, 7, 5},  // only the exact five letters are the light theme
      {"light", 7, 6, 6},
      {"dark", 0, 21, 12},
  };
  auto& effects = shell_->sim().visual_effects();
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.theme) + " " + r.transparency.dump());
    ASSERT_EQ(error_of("sync_native_window_chrome", {{"chromeTheme", r.theme}, {"transparency", r.transparency}}), "");
    auto main_views = effects.effect_views("main");
    auto tray_views = effects.effect_views("tray-popover");
    // One view per window after each row is what shows the replacement: if views were merely
    // added, the second row would already find two.
    ASSERT_EQ(main_views.size(), 1u);
    ASSERT_EQ(tray_views.size(), 1u);
    EXPECT_EQ(main_views[0].material, r.main);
    EXPECT_EQ(tray_views[0].material, r.tray);
    EXPECT_EQ(main_views[0].corner_radius, 0);
    EXPECT_EQ(tray_views[0].corner_radius, 8);
    EXPECT_TRUE(main_views[0].active && main_views[0].blend_behind_window && main_views[0].fills_content);
  }
  // Both calls are refused over their arguments, so the views of the last row are still the ones
  // in place for the check that follows.
  EXPECT_EQ(error_of("sync_native_window_chrome", {{"chromeTheme", "dark"}}),
            "invalid argument \"transparency\" for command sync_native_window_chrome: missing required key");
  EXPECT_EQ(error_of("sync_native_window_chrome", {{"chromeTheme", "dark"}, {"transparency", "1"}}),
            "invalid argument \"transparency\" for command sync_native_window_chrome: expected a number, got a "
            "string");

  // Off the main thread nothing may be added: the last theme's views stay.
  shell::apply_native_window_chrome(shell_->app(), "highContrast", 1);
  // 21 is the main window's material from the last row, dark at 0; highContrast would have made it
  // 13.
  EXPECT_EQ(effects.effect_views("main").at(0).material, 21);
}

TEST_F(NativeDutiesTest, ARefusedEffectViewLeavesTheOtherWindowDressed) {
  shell_->sim().visual_effects().fail_next_add("tray-popover");
  // The command still answers with success when one window's view is refused, so the page does not
  // hear of it.
  ASSERT_EQ(error_of("sync_native_window_chrome", {{"chromeTheme", "highContrast"}, {"transparency", 1}}), "");
  EXPECT_TRUE(shell_->sim().visual_effects().effect_views("tray-popover").empty());
  ASSERT_EQ(shell_->sim().visual_effects().effect_views("main").size(), 1u);
  EXPECT_EQ(shell_->sim().visual_effects().effect_views("main")[0].material, 13);
}

// The Dock rule from the main thread (window events) and from workers (the
// setting-changed hook), for every combination that decides it.
TEST_F(NativeDutiesTest, DockRuleTruthTableFromTheMainThreadAndFromWorkers) {
  struct Row {
    const char* name;
    bool show_in_dock;
    bool main_visible;
    bool query_fails;
    platform::ActivationPolicy want;
  };
  using P = platform::ActivationPolicy;
  // With show_in_dock set, the window's state makes no difference. Without it visibility decides,
  // and a failed query counts as hidden: the last row shows the window and still wants Accessory.
  const Row rows[] = {
      {"shown, visible", true, true, false, P::Regular},
      {"shown, hidden", true, false, false, P::Regular},
      {"shown, unreadable", true, true, true, P::Regular},
      {"not shown, visible", false, true, false, P::Regular},
      {"not shown, hidden", false, false, false, P::Accessory},
      {"not shown, unreadable", false, true, true, P::Accessory},
  };
  auto main = host::get_window("main");
  ASSERT_TRUE(main);
  for (bool from_main : {true, false}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (from_main ? " (main thread)" : " (worker)"));
      // Start from the opposite policy so that every row must change it.
      shell_->sim().application().set_activation_policy(r.want == P::Regular ? P::Accessory : P::Regular);
      ASSERT_TRUE(r.main_visible ? main->show() : main->hide());
      if (r.query_fails) host::inject_window_failure("main", "is_visible");
      // Both branches run this same call, so the thread is the only difference between the two
      // passes.
      auto apply = [&] { shell::sync_macos_activation_policy(shell_->app(), r.show_in_dock); };
      if (from_main) {
        shell_->on_main(apply);  // returns: the main thread never waits for itself
      } else {
        std::promise<void> done;
        host::runtime::spawn([&] {
          apply();
          done.set_value();
        });
        // The wait has a limit, so a call that blocks its worker fails the test after five seconds
        // instead of hanging it.
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
      }
      shell_->settle();
      EXPECT_EQ(shell_->sim().application().activation_policy(), r.want);
    }
  }
}

// ---- the update badge ----

TEST(BadgeFrameTest, CentreNearTheRightEdgeJustBelowTheMiddle) {
  struct Row {
    const char* name;
    platform::StatusButton button;
    platform::Rect want;
  };
  // The dot's centre lies 5.76 right of the button's centre and 1.125 below it, and the origin is
  // half the dot's size, 3.5, less. For 18 x 18, x = 9 + 5.76 - 3.5 = 11.26. Below means a larger
  // y when flipped (9 + 1.125 - 3.5 = 6.625) and a smaller one when not (9 - 1.125 - 3.5 = 4.375).
  const Row rows[] = {
      {"18 x 18 flipped", {18, 18, true}, {11.26, 6.625, 7, 7}},
      {"18 x 18 unflipped", {18, 18, false}, {11.26, 4.375, 7, 7}},
      {"22 x 24 unflipped", {22, 24, false}, {13.26, 7.375, 7, 7}},
      {"22 x 24 flipped", {22, 24, true}, {13.26, 9.625, 7, 7}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto f = menubar::status_icon::badge_frame(r.button);
    EXPECT_NEAR(f.x, r.want.x, 1e-9);
    EXPECT_NEAR(f.y, r.want.y, 1e-9);
    EXPECT_EQ(f.width, 7);
    EXPECT_EQ(f.height, 7);
  }
}

TEST_F(NativeDutiesTest, TwoStagedUpdatesDrawOneDotAndAButtonlessIconNone) {
  std::optional<platform::StatusItemId> icon;
  {
    auto state = shell_->app().state<menubar::MenubarState>();
    // The lock covers only the copying of the id and ends with the block, so it is not held during
    // the badge calls below.
    std::lock_guard<std::mutex> lock(state->status_icon_mutex);
    icon = state->status_icon;
  }
  ASSERT_TRUE(icon);
  auto& bar = shell_->sim().status_bar();
  // This is the third row of the frame table, hence 13.26 and 7.375 below.
  bar.set_button(*icon, platform::StatusButton{22, 24, false});

  // From a worker, as the updater calls it; twice.
  std::promise<void> done;
  host::runtime::spawn([&] {
    menubar::status_icon::show_tray_update_badge(shell_->app());
    menubar::status_icon::show_tray_update_badge(shell_->app());
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  shell_->settle();
  auto views = bar.button_subviews(*icon);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_NEAR(views[0].frame.x, 13.26, 1e-9);
  EXPECT_NEAR(views[0].frame.y, 7.375, 1e-9);
  // Half of the 7-point side, which rounds the square into a circle.
  EXPECT_EQ(views[0].corner_radius, 3.5);
  EXPECT_EQ(views[0].background_rgb, 0xFF6A00u);
  EXPECT_TRUE(views[0].layer_backed);

  // Clicking the icon with the dot shown still opens the popover.
  ASSERT_TRUE(bar.click(*icon, {platform::MouseButton::Left, platform::ButtonState::Up}));
  shell_->settle();
  EXPECT_TRUE(*host::get_window("tray-popover")->is_visible());

  // An icon without a button gets nothing.
  shell_->on_main([&] { ASSERT_TRUE(menubar::status_icon::create(shell_->app(), nullptr)); });
  std::optional<platform::StatusItemId> buttonless;
  {
    auto state = shell_->app().state<menubar::MenubarState>();
    std::lock_guard<std::mutex> lock(state->status_icon_mutex);
    buttonless = state->status_icon;
  }
  // The ids must differ, or the last check would look at the icon that already carries a dot.
  ASSERT_TRUE(buttonless && *buttonless != *icon);
  bar.set_button(*buttonless, std::nullopt);
  menubar::status_icon::show_tray_update_badge(shell_->app());
  shell_->settle();
  EXPECT_TRUE(bar.button_subviews(*buttonless).empty());
}

TEST(BadgeWithoutIconTest, NothingStoredMeansNothingDrawn) {
  // Without the setup no icon is stored. The test asks for an empty call log rather than an empty
  // view list, so even a harmless query to the status bar would fail it.
  ShellHarness shell({.run_setup = false});
  menubar::status_icon::show_tray_update_badge(shell.app());
  shell.settle();
  EXPECT_TRUE(shell.sim().calls("status_bar").empty());
}

}  // namespace
