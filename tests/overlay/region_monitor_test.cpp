// Click-through regions and native glass of the overlay, as the overlay page
// drives them over the bridge.
#include <gtest/gtest.h>

#include "host/window.h"
#include "overlay/glass.h"
#include "overlay/placement.h"
#include "overlay/region_monitor.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using overlay::PagePoint;
using overlay::VisualizerHitRegion;

TEST(PointerInRegion, EdgesCountAndThePageHeightShiftsTheRectangle) {
  // A 900 x 800 window at (510, 0); the region's top-left 600 points down the page.
  const host::Point at{510, 0};
  const host::Size size{900, 800};
  // The fields are x, y, width, height and the page's own height. With the page as tall as the
  // window, the region covers x 610 to 810 and y 600 to 700 on the screen.
  const VisualizerHitRegion region{100, 600, 200, 100, 800};
  // A hit gives the pointer in page coordinates, so 700 on the screen becomes 700 - 510 = 190. A
  // page height of 780 adds a shift of 800 - 780 = 20 points: y 625 becomes 605 and hits, while
  // 610 becomes 590, above the region's top at 600. The row without width puts the pointer right
  // on the edge, where counting edges alone would make an empty region a hit.
  struct Row {
    const char* name;
    VisualizerHitRegion region;
    double px, py;
    std::optional<PagePoint> want;
  } rows[] = {
      {"inside", region, 700, 650, PagePoint{190, 650}},
      {"top_left_corner", region, 610, 600, PagePoint{100, 600}},
      {"bottom_right_corner", region, 810, 700, PagePoint{300, 700}},
      {"just_left", region, 609.9, 650, std::nullopt},
      {"just_below", region, 700, 700.1, std::nullopt},
      // A page measured 20 points shorter than the window sits 20 points lower.
      {"shorter_page", {100, 600, 200, 100, 780}, 700, 625, PagePoint{190, 605}},
      {"shorter_page_misses_the_old_top", {100, 600, 200, 100, 780}, 700, 610, std::nullopt},
      {"no_width", {100, 600, 0, 100, 800}, 610, 650, std::nullopt},
      {"negative_height", {100, 600, 200, -5, 800}, 700, 600, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(overlay::pointer_in_region(row.region, at, size, row.px, row.py), row.want) << row.name;
  }
}

TEST(GlassMaterial, FollowsThemeAndTransparency) {
  struct Row {
    const char* theme;
    double t;
    int material;
  } rows[] = {{"highContrast", 0.1, 13}, {"light", 0.37, 18}, {"light", 0.38, 12}, {"light", 0.72, 6},
              {"dark", 0.34, 21},        {"dark", 0.35, 7},   {"dark", 0.65, 6},   {"dark", 1.0, 6},
              {"anything", -3, 21},      {"light", 9, 6}};
  for (const auto& row : rows) EXPECT_EQ(overlay::glass_material(row.theme, row.t), row.material) << row.theme << " " << row.t;
}

class OverlayPage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Screen desk;
    desk.frame = {0, 0, 1920, 1080};
    desk.visible_frame = {0, 25, 1920, 1055};
    // The theme is fixed because the glass test expects its material, and the pointer starts at
    // (100, 100), left of the pill's edge at 510.
    shell_ = std::make_unique<shelltest::ShellHarness>(shelltest::HarnessOptions{
        .settings = {{"appearanceChromeTheme", "highContrast"}},
        .before_start = [desk](const testkit::TempDir&, platform::sim::SimDesktop& sim) {
          sim.screens().set_screens({desk});
          sim.screens().set_mouse(100, 100);
        }});
    pill_ = shell_->page("visualizer");
    ASSERT_TRUE(pill_);
    pill_->listen("visualizer-pointer");
    // The expected page coordinates are worked out from a window at (510, 0), so no test begins
    // before the pill is there.
    ASSERT_TRUE(testkit::eventually([] { return host::get_window("visualizer")->snapshot()->position == host::Point{510, 0}; }));
  }

  // Returns the reply's data. A failed command is recorded and the test goes on, because an
  // assertion that returns can't be used in a function with a result.
  json call(const std::string& cmd, const json& args) {
    auto reply = pill_->invoke(cmd, args);
    EXPECT_TRUE(reply && (*reply)["ok"].get<bool>()) << cmd << ": " << (reply ? reply->dump() : "no answer");
    return reply ? (*reply)["data"] : json();
  }

  bool ignores_mouse() { return host::get_window("visualizer")->snapshot()->ignore_cursor_events; }
  // Gives the tests the monitor's own state, to compare with what the page is told and what the
  // window does.
  overlay::RegionMonitor& regions() { return overlay::state(shell_->app()).regions(); }

  // The "visualizer-pointer" payloads so far: a marker sent behind them ends the list.
  std::vector<json> pointer_events() {
    // Finishing queued work first keeps events that are already on their way ahead of the marker.
    shell_->settle();
    shell_->on_main([&] { shell_->app().emit_to("visualizer", "visualizer-pointer", {{"marker", true}}); });
    std::vector<json> got;
    for (;;) {
      auto ev = pill_->next_event(5s);
      if (!ev) {
        ADD_FAILURE() << "the marker never came";
        return got;
      }
      // A pointer that has left the region is reported as null, which belongs in the list, so only
      // an object is looked at as a possible marker.
      if ((*ev)["payload"].is_object() && (*ev)["payload"].contains("marker")) return got;
      got.push_back((*ev)["payload"]);
    }
  }

  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> pill_;
};

TEST_F(OverlayPage, ThePointerInTheHitRegionTakesTheMouseAndIsReported) {
  // The page height of 800 equals the window's, so the region needs no shift and its rectangle is
  // also the one expected in window coordinates below.
  call("set_visualizer_hit_region",
       {{"region", {{"x", 100}, {"y", 600}, {"width", 200}, {"height", 100}, {"viewportHeight", 800}}}});
  EXPECT_TRUE(call("set_visualizer_interactive", {{"interactive", true}}).is_null());
  EXPECT_TRUE(regions().escape_monitor_installed());
  EXPECT_TRUE(ignores_mouse());  // the pointer is outside
  // The desktop's window takes clicks in the region itself (window coordinates).
  auto input = [] { return host::get_window("visualizer")->snapshot()->input_region; };
  EXPECT_EQ(input(), (platform::Rect{100, 600, 200, 100}));

  // On the page this is (700 - 510, 650) = (190, 650), inside the region.
  shell_->sim().screens().set_mouse(700, 650);
  ASSERT_TRUE(testkit::eventually([&] { return !ignores_mouse(); }, 2s));
  shell_->sim().screens().set_mouse(720, 660);
  // Waits until a check has seen this position. If the pointer left sooner, the position could be
  // skipped and its event would be missing from the list below.
  ASSERT_TRUE(testkit::eventually([&] { return regions().last_pointer() == PagePoint{210, 660}; }, 2s));
  shell_->sim().screens().set_mouse(5, 5);
  ASSERT_TRUE(testkit::eventually([&] { return ignores_mouse(); }, 2s));
  // One event per position however many checks ran, then null on the way out.
  EXPECT_EQ(pointer_events(), (std::vector<json>{json::parse(R"({"x":190.0,"y":650.0})"),
                                                 json::parse(R"({"x":210.0,"y":660.0})"), nullptr}));

  // Interactive again: still one monitor.
  call("set_visualizer_interactive", {{"interactive", true}});
  // The count is of threads ever started, so it would also show a second one that had already
  // ended.
  EXPECT_EQ(regions().monitor_threads_started(), 1u);

  // Leaving interactive clears the region and lets every click through at once.
  shell_->sim().screens().set_mouse(700, 650);
  // The pointer is brought back in first, so that the window takes the mouse again and the check
  // after leaving interactive has something to prove.
  ASSERT_TRUE(testkit::eventually([&] { return !ignores_mouse(); }, 2s));
  call("set_visualizer_interactive", {{"interactive", false}});
  // Read without waiting: the window must already let clicks through when the command answers.
  EXPECT_TRUE(ignores_mouse());
  EXPECT_FALSE(regions().hit_region());
  EXPECT_FALSE(input());
  EXPECT_FALSE(regions().escape_monitor_installed());
  // The monitor may end a little later than the command, so its end and the cleared pointer are
  // polled.
  ASSERT_TRUE(testkit::eventually([&] { return !regions().monitor_running(); }, 2s));
  ASSERT_TRUE(testkit::eventually([&] { return !regions().last_pointer(); }, 2s));

  // The next interactive period gets a monitor of its own.
  call("set_visualizer_interactive", {{"interactive", true}});
  EXPECT_TRUE(regions().monitor_running());
  // The first monitor has ended by now, so this period needs a second thread.
  EXPECT_EQ(regions().monitor_threads_started(), 2u);
}

TEST_F(OverlayPage, ANullRegionWhileInteractiveLetsClicksThroughAndSaysSoOnce) {
  call("set_visualizer_hit_region",
       {{"region", {{"x", 100}, {"y", 600}, {"width", 200}, {"height", 100}, {"viewportHeight", 800}}}});
  shell_->sim().screens().set_mouse(700, 650);
  call("set_visualizer_interactive", {{"interactive", true}});
  // The pointer must have been taken as inside before the region goes, or there would be no way
  // out to report.
  ASSERT_TRUE(testkit::eventually([&] { return !ignores_mouse(); }, 2s));
  // The pointer stays where it is, so only the missing region can make the window ignore the mouse
  // again.
  call("set_visualizer_hit_region", {{"region", nullptr}});
  ASSERT_TRUE(testkit::eventually([&] { return ignores_mouse(); }, 2s));
  EXPECT_EQ(pointer_events(), (std::vector<json>{json::parse(R"({"x":190.0,"y":650.0})"), nullptr}));
}

TEST_F(OverlayPage, WithoutThePillWindowTheCommandsSaySoAndChangeNothing) {
  // The commands are sent from the main page, since the pill's own window is destroyed below.
  auto main = shell_->page("main");
  ASSERT_TRUE(main);
  testkit::CapturedStderr err;
  ASSERT_TRUE(host::get_window("visualizer")->destroy());
  auto reply = main->invoke("set_visualizer_interactive", {{"interactive", true}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "visualizer window not available");
  // The refused command must leave no half-made state: neither the interactive flag nor a running
  // monitor.
  EXPECT_FALSE(regions().interactive());
  EXPECT_FALSE(regions().monitor_running());

  // Glass is answered at once; the failure shows only in the log.
  reply = main->invoke("set_visualizer_glass_regions", {{"regions", json::array()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"], true);
  // The glass is applied after the answer, so its failure is in the log only once the queued work
  // is done.
  shell_->settle();
  bool logged = false;
  for (const auto& line : err.lines()) logged = logged || line == "[VisualizerGlass] visualizer window not available";
  EXPECT_TRUE(logged);

  // The layout is still there to read.
  reply = main->invoke("visualizer_layout");
  ASSERT_TRUE(reply && (*reply)["ok"].get<bool>());
  // The layout is read from the application's state and doesn't need the window.
  EXPECT_EQ((*reply)["data"]["notch"], true);
}

TEST_F(OverlayPage, NoInteractivePeriodGoesUnwatchedHoweverQuicklyItComesBack) {
  call("set_visualizer_hit_region",
       {{"region", {{"x", 100}, {"y", 600}, {"width", 200}, {"height", 100}, {"viewportHeight", 800}}}});
  // Off and on again in one go, many times: a monitor on its way out either
  // carries on or a new one starts, never neither.
  for (int i = 0; i < 40; ++i) {
    // Both switches run in one task on the main thread, so the old monitor may still be on its way
    // out when interactive comes back.
    shell_->on_main([&] {
      ASSERT_TRUE(regions().set_interactive(shell_->app(), false));
      // Leaving interactive has cleared the region, so it is set again before the next period.
      regions().set_hit_region(VisualizerHitRegion{100, 600, 200, 100, 800});
      ASSERT_TRUE(regions().set_interactive(shell_->app(), true));
    });
    ASSERT_TRUE(testkit::eventually([&] { return regions().monitor_running(); }, 2s)) << "round " << i;
  }
  // A flag that says running isn't enough: the last monitor must also notice the pointer in the
  // region.
  shell_->sim().screens().set_mouse(700, 650);
  EXPECT_TRUE(testkit::eventually([&] { return !ignores_mouse(); }, 2s));
}

TEST_F(OverlayPage, TheMonitorEndsWithTheApplication) {
  call("set_visualizer_interactive", {{"interactive", true}});
  ASSERT_TRUE(regions().monitor_running());
  shell_->app().exit(0);
  ASSERT_EQ(shell_->wait_exit(10s), 0);
  // The exit stopped and joined it while the application still stood.
  EXPECT_FALSE(regions().monitor_running());
  // Still interactive, so it was the exit that ended the monitor and not a switch out of
  // interactive mode.
  EXPECT_TRUE(regions().interactive());
}

TEST_F(OverlayPage, GlassViewsFollowTheReportedRegionsByTag) {
  // The command answers before the views are changed, so queued work is finished before they are
  // read.
  auto views = [&] {
    shell_->settle();
    return shell_->sim().visual_effects().effect_views("visualizer");
  };
  // The extra key shows that a field the core doesn't know is no reason to refuse a region.
  auto region = [](const char* id, double x, double y, double w, double h, double radius) {
    return json{{"id", id}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"viewportHeight", 800},
                {"cornerRadius", radius}, {"extra", "ignored"}};
  };
  using overlay::ANSWER_GLASS_TAG;
  using overlay::SPINNER_GLASS_TAG;

  EXPECT_EQ(call("set_visualizer_glass_regions",
                 {{"regions", {region("answer", 10, 100, 400, 300, 12), region("spinner", 20, 20, 40, 40, -4)}}}),
            true);
  auto got = views();
  ASSERT_EQ(got.size(), 2u);
  // Bottom-up frames, the later one lowest; high contrast gives the HUD material.
  EXPECT_EQ(got[0].tag, SPINNER_GLASS_TAG);
  // The radius of -4 is raised to 0.
  EXPECT_EQ(got[0].corner_radius, 0);
  // The page counts y from the top and the frame from the bottom: 800 - 20 - 40 = 740. The answer
  // gives 800 - 100 - 300 = 400 in the same way.
  EXPECT_EQ(got[0].frame, (platform::Rect{20, 740, 40, 40}));
  EXPECT_EQ(got[1].tag, ANSWER_GLASS_TAG);
  EXPECT_EQ(got[1].frame, (platform::Rect{10, 400, 400, 300}));
  EXPECT_EQ(got[1].material, 13);
  EXPECT_FALSE(got[1].fills_content);

  // The answer moves and keeps its first radius; the spinner goes.
  call("set_visualizer_glass_regions", {{"regions", {region("answer", 10, 50, 400, 350, 30)}}});
  got = views();
  // The list is the whole wanted set, so a view whose region is left out is removed.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, ANSWER_GLASS_TAG);
  EXPECT_EQ(got[0].corner_radius, 12);
  // The region's top rose by 50 points and its height grew by 50, so the bottom edge stays at 800
  // - 50 - 350 = 400.
  EXPECT_EQ(got[0].frame, (platform::Rect{10, 400, 400, 350}));

  // No area, then only unknown ids: nothing left.
  call("set_visualizer_glass_regions", {{"regions", {region("answer", 10, 50, 0, 350, 30)}}});
  EXPECT_TRUE(views().empty());
  call("set_visualizer_glass_regions", {{"regions", {region("answer", 10, 50, 400, 350, 30)}}});
  // A view is put back first, so that the empty list after the unknown id shows a removal.
  ASSERT_EQ(views().size(), 1u);
  call("set_visualizer_glass_regions", {{"regions", {region("banner", 0, 0, 10, 10, 0)}}});
  EXPECT_TRUE(views().empty());
}

}  // namespace
