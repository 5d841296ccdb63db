// The pill's panel and placement: the layout a screen gives, the move rules,
// and the whole application placing the pill as settings and the frontmost
// window change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/main_loop.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using overlay::VisualizerLayout;
using platform::Rect;
using platform::Screen;

// A safe top above zero is what marks a screen with a housing: only then are the two strips beside
// it filled in, the left one from the frame's left edge and the right one ending at its right
// edge. With a safe top of 0 the widths passed for them are ignored.
Screen screen(Rect frame, Rect visible, double safe_top = 0, double aux_left = 0, double aux_right = 0) {
  Screen s;
  s.frame = frame;
  s.visible_frame = visible;
  s.backing_scale = 2;
  s.safe_area_top = safe_top;
  if (safe_top > 0) {
    s.auxiliary_top_left = Rect{frame.x, frame.y, aux_left, safe_top};
    s.auxiliary_top_right = Rect{frame.x + frame.width - aux_right, frame.y, aux_right, safe_top};
  }
  return s;
}

// The last field lists what is wanted in the order notch, notch width, bar height, top taken.
struct LayoutRow {
  const char* name;
  Screen screen;
  bool fullscreen;
  VisualizerLayout want;
};

class LayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(LayoutTest, AScreenGivesItsNotchLayout) {
  const auto& row = GetParam();
  EXPECT_EQ(overlay::notch_layout(row.screen, row.fullscreen), row.want);
}

// The notch width is what the two strips leave of the frame: 1512 - 663 - 663 = 186, and 300 - 200
// - 200 = -100 counts as 0. The bar height is the visible frame's top less the frame's top, so the
// second display gives 925 - 900 = 25. A bar of 10 is raised to 24. At 0.5 the bar counts as
// hidden, which also takes the top, while a fullscreen window takes the top and keeps the height
// of 25.
INSTANTIATE_TEST_SUITE_P(
    Screens, LayoutTest,
    ::testing::Values(
        LayoutRow{"housing", screen({0, 0, 1512, 982}, {0, 38, 1512, 944}, 38, 663, 663), false, {true, 186, 38, false}},
        LayoutRow{"housing_wider_than_the_bars_leave", screen({0, 0, 300, 982}, {0, 38, 300, 944}, 38, 200, 200),
                  false, {true, 0, 38, false}},
        LayoutRow{"no_housing_menu_bar_25", screen({0, 0, 1440, 900}, {0, 25, 1440, 875}), false, {true, 0, 25, false}},
        LayoutRow{"no_housing_thin_menu_bar_counts_24", screen({0, 0, 1440, 900}, {0, 10, 1440, 890}), false,
                  {true, 0, 24, false}},
        LayoutRow{"hidden_menu_bar_takes_the_top", screen({0, 0, 1440, 900}, {0, 0.5, 1440, 899.5}), false,
                  {true, 0, 24, true}},
        LayoutRow{"fullscreen_front_window_takes_the_top", screen({0, 0, 1440, 900}, {0, 25, 1440, 875}), true,
                  {true, 0, 25, true}},
        LayoutRow{"second_display_below_the_first", screen({0, 900, 1920, 1080}, {0, 925, 1920, 1055}), false,
                  {true, 0, 25, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// The dumped text is compared, not a parsed object, so the order of the keys and the numbers
// written as doubles are part of what is checked.
TEST(LayoutJson, HasItsFourKeysInOrder) {
  EXPECT_EQ(overlay::to_json(VisualizerLayout{true, 186, 38, false}).dump(),
            R"({"notch":true,"notchWidth":186.0,"barHeight":38.0,"topTaken":false})");
}

struct MoveRow {
  const char* name;
  host::Point current;
  host::Point target;
  bool moves;
  // Read only in rows that move, since a pill that stays has nothing to animate.
  bool animates;
};

class MoveTest : public ::testing::TestWithParam<MoveRow> {};

TEST_P(MoveTest, MovesOnlyWhenOffAndSlidesOnlyShortDistances) {
  const auto& row = GetParam();
  EXPECT_EQ(overlay::needs_move(row.current, row.target), row.moves);
  if (row.moves) {
    EXPECT_EQ(overlay::animates_move(row.current, row.target), row.animates);
  }
}

// The tolerance is one point on each axis, not a distance: {11, 9} is about 1.41 points from {10,
// 10} and still stays. Only the vertical distance decides between sliding and jumping, as 290
// points sideways still slide. The limit lies at 200 points: the fullscreen step of 867 - 782 = 85
// slides, while the 782 points from the top jump.
INSTANTIATE_TEST_SUITE_P(Thresholds, MoveTest,
                         ::testing::Values(MoveRow{"on_target", {10, 10}, {10, 10}, false, false},
                                           MoveRow{"one_point_off_stays", {11, 9}, {10, 10}, false, false},
                                           MoveRow{"just_over_a_point_moves", {10, 11.01}, {10, 10}, true, true},
                                           MoveRow{"sideways_slides", {300, 10}, {10, 10}, true, true},
                                           MoveRow{"fullscreen_step_slides", {0, 782}, {0, 867}, true, true},
                                           MoveRow{"199_points_slides", {0, 0}, {0, 199}, true, true},
                                           MoveRow{"200_points_jumps", {0, 0}, {0, 200}, true, false},
                                           MoveRow{"from_the_top_jumps", {0, 0}, {0, 782}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The left edge is half of what the holder's width leaves, (1440 - 400) / 2 = 520. The top comes
// from the primary's height, 900 - 100 - 120 = 680, and a fullscreen window cuts the gap from 100
// points to 15, giving 765. A size that can't be read falls back to 300 x 120, and a height of 0
// becomes 120 while the width of 400 is kept.
TEST(BottomFrame, SitsAboveThePrimaryBottomCentredForItsDisplay) {
  const Screen primary = screen({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const Screen second = screen({1440, 0, 1920, 1080}, {1440, 25, 1920, 1055});
  struct Row {
    const char* name;
    // A reference to one of the two screens above, which outlive the rows.
    const Screen& holder;
    std::optional<host::Size> size;
    bool fullscreen;
    overlay::PillFrame want;
  } rows[] = {
      {"primary", primary, host::Size{400, 120}, false, {{520, 680}, {400, 120}}},
      {"fullscreen_lower", primary, host::Size{400, 120}, true, {{520, 765}, {400, 120}}},
      {"unreadable_size", primary, std::nullopt, false, {{570, 680}, {300, 120}}},
      {"zero_height", primary, host::Size{400, 0}, false, {{520, 680}, {400, 120}}},
      // The holder's own origin is not added: centred for its width on the primary.
      {"second_display", second, host::Size{400, 120}, false, {{760, 680}, {400, 120}}},
  };
  for (const auto& row : rows) {
    const auto got = overlay::bottom_frame(primary, row.holder, row.size, row.fullscreen);
    EXPECT_EQ(got.position, row.want.position) << row.name;
    EXPECT_EQ(got.size, row.want.size) << row.name;
  }
}

// ---- the application placing its pill ----

// A 1920 x 1080 display with a 25-point menu bar and no housing.
Screen desk() { return screen({0, 0, 1920, 1080}, {0, 25, 1920, 1055}); }

// Each test calls start() itself, because the watch interval has to be chosen before the
// application exists.
class PlacementApp : public ::testing::Test {
 protected:
  void start(shelltest::AreaOptions areas, json settings = nullptr) {
    // The display is set in the start hook, so the first placement already sees the desk and the
    // expected numbers follow from its 1920 x 1080 points.
    shell_ = std::make_unique<shelltest::ShellHarness>(shelltest::HarnessOptions{
        .settings = settings,
        .before_start = [](const testkit::TempDir&, platform::sim::SimDesktop& sim) { sim.screens().set_screens({desk()}); },
        .areas = areas});
    pill_ = shell_->page("visualizer");
    ASSERT_TRUE(pill_);
    pill_->listen("visualizer-layout");
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
    // A round trip: the bridge has taken the listen before the core emits.
    ASSERT_TRUE(pill_->invoke("visualizer_layout"));
  }

  // Takes a fresh snapshot at each call, so it can be polled while the pill moves. The pill window
  // must exist, as the result is dereferenced unchecked.
  host::WindowSnapshot pill() { return *host::get_window("visualizer")->snapshot(); }

  // Every "visualizer-layout" the pill page got up to now: a marker sent to
  // it behind them ends the list.
  std::vector<json> layouts_so_far() {
    // Work already queued is finished first, so that the layouts it emits come before the marker
    // and not after it.
    shell_->settle();
    shell_->on_main([&] { shell_->app().emit_to("visualizer", "visualizer-layout", {{"marker", true}}); });
    std::vector<json> got;
    for (;;) {
      auto ev = pill_->next_event(5s);
      if (!ev) {
        ADD_FAILURE() << "the marker never came";
        return got;
      }
      // The marker itself is dropped, and everything before it has been consumed, so the next call
      // starts with an empty list. Tests use this to discard the layouts of the start.
      if ((*ev)["payload"].contains("marker")) return got;
      got.push_back((*ev)["payload"]);
    }
  }

  // Sets up the chain a fullscreen check can follow: the frontmost application, its focused window
  // by the same 812, and that window's fullscreen attribute. Passing false keeps the application
  // in front and changes only the attribute.
  void make_front_window_fullscreen(bool on) {
    auto& sim = shell_->sim();
    sim.workspace().set_frontmost(platform::RunningApplication{"Keynote", "com.apple.iWork.Keynote", 812});
    sim.accessibility().set_application(812, {{{"AXFocusedWindow", platform::AXElement{"slides"}}}});
    sim.accessibility().set_element("slides", {{{"AXFullScreen", on}}});
  }

  // Members are destroyed in reverse order, so both page clients go before the harness they came
  // from.
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> pill_;
  std::unique_ptr<testkit::PageClient> main_;
};

TEST_F(PlacementApp, StartUpTurnsThePillIntoAPanelAtTheTop) {
  // Capturing begins before start(), otherwise the line traced during start-up would be missed.
  testkit::CapturedTraces traces;
  start({});
  const auto p = pill();
  EXPECT_TRUE(p.panel);
  EXPECT_EQ(p.panel_properties, overlay::visualizer_panel_properties());
  // The numbers are spelled out as well, because the comparison above would still pass if the
  // function itself began to give other values.
  EXPECT_EQ(p.panel_properties.level, 1000);
  EXPECT_EQ(p.panel_properties.collection_behaviour, 337u);
  EXPECT_EQ(p.panel_properties.style_mask, 128u);
  EXPECT_FALSE(p.panel_properties.can_become_key);
  EXPECT_TRUE(p.ignore_cursor_events);
  EXPECT_FALSE(p.shadow);
  EXPECT_GE(p.ordered_front, 1u);
  // Routine: a debug line.
  const auto debug = traces.lines(host::TraceLevel::Debug);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& l) {
    return l.ends_with("[Window] ✓ The pill is a floating panel (above other windows, on every workspace, beside full-screen windows)");
  })) << traces.text();
  // Top edge on the screen's top, centred.
  EXPECT_TRUE(testkit::eventually([&] { return pill().position == host::Point{510, 0}; }));
  // The desk has no housing, so the notch width is 0 although the pill is in notch mode. The
  // command below must give the page the same layout as the state holds.
  EXPECT_EQ(overlay::state(shell_->app()).visualizer_layout(), (VisualizerLayout{true, 0, 25, false}));
  auto answer = pill_->invoke("visualizer_layout");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["data"], json::parse(R"({"notch":true,"notchWidth":0.0,"barHeight":25.0,"topTaken":false})"));
}

// The pill was already converted during the start, so the failure is injected for a second
// conversion, run by hand.
TEST_F(PlacementApp, AFailedConversionLeavesAPlainWindowAndSaysWhy) {
  start({});
  // Both captures begin after the start, so they hold only what the failing conversion writes.
  shelltest::CapturedStdout out;
  testkit::CapturedStderr err;
  host::inject_window_failure("visualizer", "make_panel");
  shell_->on_main([&] {
    // The start left the pill ignoring the mouse. Switching that off first makes a conversion that
    // went on after its failure visible, as it would switch it on again.
    ASSERT_TRUE(host::get_window("visualizer")->set_ignore_cursor_events(false));
    overlay::setup_visualizer_panel(shell_->app());
  });
  EXPECT_FALSE(pill().ignore_cursor_events);  // nothing after the failure ran
  EXPECT_TRUE(out.wait_for_line("[Window] ✗ Failed to make the pill a floating panel: make_panel failed for window visualizer"));
  bool logged = false;
  for (const auto& line : err.lines()) {
    logged = logged || line.find("[setup_visualizer_panel] ✗ Failed to convert: make_panel failed") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  // Without the window there is nothing to convert and nothing to say.
  ASSERT_TRUE(host::get_window("visualizer")->destroy());
  // Counting lines before and after shows that the call without a window adds none, whatever was
  // logged earlier.
  const size_t lines = err.lines().size();
  shell_->on_main([&] { overlay::setup_visualizer_panel(shell_->app()); });
  EXPECT_EQ(err.lines().size(), lines);
}

TEST_F(PlacementApp, ThePositionSettingPublishesOneLayoutAndAFullscreenWindowLowersThePill) {
  // The shipped watcher looks every 2 s; this one looks more often, so that
  // the test need not wait a shipped period.
  EXPECT_EQ(overlay::OverlayState().watch_interval(), 2s);
  constexpr auto PERIOD = 250ms;
  start({.fullscreen_watch_interval = PERIOD});
  // Waits for the first notch layout, so that it can be discarded below and not be counted as a
  // result of the setting.
  ASSERT_TRUE(testkit::eventually([&] { return overlay::state(shell_->app()).visualizer_layout().notch; }));
  (void)layouts_so_far();

  main_->emit("setting-changed", {{"key", "devVisualizerPosition"}, {"value", "bottom"}});
  // The setting reaches the core as an event, with no reply to wait for, so the state is polled
  // until notch mode is off.
  ASSERT_TRUE(testkit::eventually([&] { return !overlay::state(shell_->app()).visualizer_at_notch(); }));
  shell_->settle();
  // An unchanged layout must not be sent again, which is why exactly one is expected although the
  // pill is placed twice.
  overlay::update_pill_position(shell_->app());  // a second placement changes nothing
  auto layouts = layouts_so_far();
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0], json::parse(R"({"notch":false,"notchWidth":0.0,"barHeight":0.0,"topTaken":false})"));
  // 100 points above the bottom (1080 - 100 - 800), centred.
  EXPECT_TRUE(testkit::eventually([&] { return pill().position == host::Point{510, 180}; }));
  // Read only once the pill has arrived at the bottom, so that the move to get there isn't counted
  // with the next one.
  const size_t moves = pill().moves;

  make_front_window_fullscreen(true);
  const auto asked = std::chrono::steady_clock::now();
  // Allow the watcher one period and some slack.
  ASSERT_TRUE(testkit::eventually([&] { return pill().position == host::Point{510, 265}; }, PERIOD + 1500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, PERIOD + 1500ms);
  // The step is 85 points, below the 200 at which the pill would jump.
  EXPECT_TRUE(pill().last_move_animated);
  // One change gives one move, even if the watcher has looked more than once by now.
  EXPECT_EQ(pill().moves, moves + 1);
  EXPECT_TRUE(layouts_so_far().empty());  // bottom mode's layout did not change
}

// Screens that say when they are replaced have the pill moved then: a
// watcher that would look only once a minute is not waited for.
TEST_F(PlacementApp, ReplacedScreensMoveThePillWithoutWaitingForTheWatcher) {
  // With a minute between looks, the wait of 5 s below can't be met by the watcher, so a pass
  // shows that the replacement itself caused the move.
  start({.fullscreen_watch_interval = std::chrono::minutes(1)});
  ASSERT_TRUE(testkit::eventually([&] { return overlay::state(shell_->app()).visualizer_layout().notch; }));
  const double width = pill().size.width;
  // Within one point is enough, because the move rule leaves a pill that is no further off where
  // it is.
  EXPECT_TRUE(testkit::eventually([&] { return std::abs(pill().position.x - (1920 - width) / 2) <= 1; })) << pill().position.x;
  // The new screen begins at x = 1920, and in notch mode that origin counts: for a 900-point pill
  // the target is 1920 + (2560 - 900) / 2 = 2750.
  Screen right = screen({1920, 0, 2560, 1440}, {1920, 25, 2560, 1415});
  shell_->sim().screens().set_screens({right});
  EXPECT_TRUE(testkit::eventually([&] { return std::abs(pill().position.x - (1920 + (2560 - width) / 2)) <= 1; }, 5s))
      << pill().position.x;
}

TEST_F(PlacementApp, NotchModeTellsThePageWhenTheTopIsTaken) {
  // A short interval gives the watcher many looks during the test, and so many chances to send a
  // layout twice.
  start({.fullscreen_watch_interval = 20ms});
  ASSERT_TRUE(testkit::eventually([&] { return overlay::state(shell_->app()).visualizer_layout().notch; }));
  (void)layouts_so_far();
  make_front_window_fullscreen(true);
  // Each state is awaited before the next change. Switching back at once could fall between two
  // looks, and the watcher would then see no change at all.
  ASSERT_TRUE(testkit::eventually([&] { return overlay::state(shell_->app()).visualizer_layout().top_taken; }));
  make_front_window_fullscreen(false);
  ASSERT_TRUE(testkit::eventually([&] { return !overlay::state(shell_->app()).visualizer_layout().top_taken; }));
  auto layouts = layouts_so_far();
  ASSERT_EQ(layouts.size(), 2u);  // one per change, however often the watcher looked
  EXPECT_EQ(layouts[0]["topTaken"], true);
  EXPECT_EQ(layouts[1]["topTaken"], false);
}

TEST_F(PlacementApp, LendingTheNotchHidesOnlyADockedRecorderPill) {
  start({});
  // The test makes a recorder window of its own and sets the docked state by hand, so no recording
  // is needed.
  host::WindowDefinition recorder;
  recorder.label = "recorder";
  recorder.focus = false;
  ASSERT_TRUE(host::create_window(recorder));
  auto recorder_state = [] { return *host::get_window("recorder")->snapshot(); };
  // The rows run in order on the same window, and each starts from what the last one left. The
  // third row therefore shows that freeing the notch brings back a hidden pill even when it is no
  // longer docked.
  struct Row {
    const char* name;
    bool docked;
    bool busy;
    double alpha;
    bool ignores_mouse;
  } rows[] = {
      {"undocked_busy_left_alone", false, true, 1.0, false},
      {"docked_busy_hidden", true, true, 0.0, true},
      {"undocked_free_shown", false, false, 1.0, false},
      {"docked_busy_again", true, true, 0.0, true},
      {"docked_free_shown", true, false, 1.0, false},
  };
  for (const auto& row : rows) {
    overlay::state(shell_->app()).set_recorder_docked(row.docked);
    auto reply = pill_->invoke("visualizer_notch_busy", {{"busy", row.busy}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE((*reply)["ok"].get<bool>()) << row.name;
    // The reply alone doesn't show that the window has changed, so queued work is finished before
    // the snapshot is read.
    shell_->settle();
    EXPECT_EQ(recorder_state().alpha, row.alpha) << row.name;
    // Hiding means alpha 0 and ignoring the mouse together, since a window that can't be seen
    // should not catch clicks either.
    EXPECT_EQ(recorder_state().ignore_cursor_events, row.ignores_mouse) << row.name;
  }
}

}  // namespace
