// The recorder window's placement: the frames a screen gives, the stored
// placement's reader, and the whole application opening the window, docking
// and floating it by command and by scripted drags (screens, pointer and the
// left button simulated), resizing, popping out and remembering its place.
#include <gtest/gtest.h>

#include "host/main_loop.h"
#include "host/settings.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "recorder/recorder_state.h"
#include "recorder/recorder_window.h"
#include "recorder/window_placement.h"
#include "shell/shell_harness.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::Rect;
using platform::Screen;
using recorder::placement::Frame;
using recorder::placement::Saved;
namespace pl = recorder::placement;

// Fills in the strips beside the housing just for a safe top above 0, so a screen without a
// housing carries none. `aux` is the width of one strip, and the housing is what the two leave
// between them: 1512 - 663 - 663 = 186.
Screen screen(Rect frame, Rect visible, double safe_top = 0, double aux = 0) {
  Screen s;
  s.frame = frame;
  s.visible_frame = visible;
  s.safe_area_top = safe_top;
  if (safe_top > 0) {
    s.auxiliary_top_left = Rect{frame.x, frame.y, aux, safe_top};
    s.auxiliary_top_right = Rect{frame.x + frame.width - aux, frame.y, aux, safe_top};
  }
  return s;
}

// A 1920 x 1080 display with a 25-point top bar, a 1512 x 982 one with a
// 38-point housing 186 wide, and one whose bar is hidden.
Screen desk() { return screen({0, 0, 1920, 1080}, {0, 25, 1920, 1055}); }
Screen housing() { return screen({0, 0, 1512, 982}, {0, 38, 1512, 944}, 38, 663); }
// Starts at x 1920, so a frame worked out without the screen's own origin comes out wrong here.
// The visible area equals the frame, which makes the bar's height 0.
Screen bare() { return screen({1920, 0, 1280, 800}, {1920, 0, 1280, 800}); }

struct FrameRow {
  const char* name;
  Screen screen;
  std::optional<host::Point> at;  // nothing: docked
  Frame want;
};

class Frames : public ::testing::TestWithParam<FrameRow> {};

TEST_P(Frames, AScreenGivesTheFrame) {
  const auto& r = GetParam();
  EXPECT_EQ(r.at ? pl::floating_frame(r.screen, *r.at) : pl::docked_frame(r.screen), r.want);
}

constexpr host::Point NO_POINT{-1e9, -1e9};  // stands for "the default point"

// On the desk screen a floating panel keeps to x 8..1512 and top 33..804: 1920 - 400 - 8 = 1512,
// 25 + 8 = 33, 1080 - 268 - 8 = 804. On the short screen the limits cross, 250 - 268 - 8 = -26
// against 33, and the bottom one wins. Docked frames are centred on the full frame: (1920 - 156) /
// 2 = 882, and with the housing 186 + 210 = 396 wide, (1512 - 396) / 2 = 558.
INSTANTIATE_TEST_SUITE_P(
    Placement, Frames,
    ::testing::Values(
        FrameRow{"floating_inside_is_kept", desk(), host::Point{300, 200}, {300, 200, 400, 268}},
        FrameRow{"floating_kept_8_from_the_left_and_the_visible_top", desk(), host::Point{-50, 0}, {8, 33, 400, 268}},
        FrameRow{"floating_kept_8_from_the_right_and_the_bottom", desk(), host::Point{1800, 1000},
                 {1512, 804, 400, 268}},
        FrameRow{"floating_on_a_short_screen_keeps_its_bottom", screen({0, 0, 800, 250}, {0, 25, 800, 225}),
                 host::Point{10, 10}, {10, -26, 400, 268}},
        FrameRow{"docked_plain_screen_156_wide_bar_high", desk(), std::nullopt, {882, 0, 156, 25}},
        FrameRow{"docked_housing_plus_210", housing(), std::nullopt, {558, 0, 396, 38}},
        FrameRow{"docked_hidden_bar_counts_24", bare(), std::nullopt, {1920 + 562, 0, 156, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

// Measured from the far corner: 1920 - 400 - 20 = 1500 and 1080 - 268 - 20 = 792. An empty point
// means the default one here, while in the rows above it means docked, hence the separate test.
TEST(Frames, TheDefaultPointIs20InsideTheVisibleBottomRight) {
  EXPECT_EQ(pl::floating_frame(desk(), std::nullopt), (Frame{1500, 792, 400, 268}));
  EXPECT_EQ(pl::floating_frame(housing(), std::nullopt), (Frame{1092, 694, 400, 268}));
}

struct ArmRow {
  const char* name;
  bool docked;
  double top;
  bool armed;
};

class Arming : public ::testing::TestWithParam<ArmRow> {};

TEST_P(Arming, TheThresholdsDecide) {
  const auto& r = GetParam();
  EXPECT_EQ(pl::armed_at(r.docked, desk(), Frame{500, r.top, 400, 268}), r.armed);
}

// Both limits are strict. A docked window needs a top beyond 60 to float; a floating one needs
// less than 32 under the visible top at 25 to dock, so 57 stays and 56 docks. `armed` means that
// letting go there switches to the other state.
INSTANTIATE_TEST_SUITE_P(
    Drags, Arming,
    ::testing::Values(ArmRow{"docked_pulled_60_stays", true, 60, false}, ArmRow{"docked_pulled_61_floats", true, 61, true},
                      ArmRow{"floating_32_under_the_bar_stays", false, 25 + 32, false},
                      ArmRow{"floating_31_under_the_bar_docks", false, 25 + 31, true},
                      ArmRow{"floating_above_the_bar_docks", false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SavedRow {
  const char* name;
  const char* text;
  Saved want;
};

class SavedPlacement : public ::testing::TestWithParam<SavedRow> {};

TEST_P(SavedPlacement, ReadsWhatItMay) { EXPECT_EQ(pl::read_saved(GetParam().text), GetParam().want); }

// Reading is all or nothing: x as a string drops the good `docked` beside it too, and the answer
// is a default Saved. x and top may be null, docked must be there, and unknown keys are skipped.
// The array form goes by position and needs all three values. A repeated key is refused, which
// takes a look at the text itself, since a parsed object keeps one value per key.
INSTANTIATE_TEST_SUITE_P(
    Settings, SavedPlacement,
    ::testing::Values(SavedRow{"object", R"({"docked":false,"x":10,"top":500.5})", {false, 10, 500.5}},
                      SavedRow{"nulls_and_other_keys", R"({"docked":true,"x":null,"w":3})", {true, {}, {}}},
                      SavedRow{"array", R"([true, 4, 5])", {true, 4, 5}},
                      SavedRow{"array_of_two", R"([true, 4])", {}},
                      SavedRow{"no_docked", R"({"x":10,"top":500})", {}},
                      SavedRow{"wrong_type", R"({"docked":true,"x":"10"})", {}},
                      SavedRow{"docked_twice", R"({"docked":true,"docked":false,"x":1,"top":2})", {}},
                      SavedRow{"not_json", "{", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compared as text, so the order of the keys counts. A missing top is written as null and not left
// out, and 12 prints as 12.0 because it is held as a double.
TEST(SavedPlacement, WritesItsThreeKeysInOrder) {
  EXPECT_EQ(pl::to_json(Saved{true, 12, std::nullopt}).dump(), R"({"docked":true,"x":12.0,"top":null})");
}

// ---- the application's recorder window ----

class RecorderWindow : public ::testing::Test {
 protected:
  void start(json settings = nullptr) {
    shell_ = std::make_unique<shelltest::ShellHarness>(shelltest::HarnessOptions{
        .settings = settings,
        .before_start = [](const testkit::TempDir&, platform::sim::SimDesktop& sim) {
          sim.screens().set_screens({desk(), bare()});
        }});
    open();
  }

  void open() {
    recorder::window::open(shell_->app());
    ASSERT_TRUE(testkit::eventually([] { return host::get_window("recorder").has_value(); }));
    shell_->settle();
    page_ = shell_->page("recorder");
    ASSERT_TRUE(page_);
    for (const char* e : {"meeting-recorder-layout", "meeting-recorder-armed"}) page_->listen(e);
    ASSERT_TRUE(page_->invoke("meeting_recorder_layout"));  // the listens are in before anything is sent
  }

  // Doesn't wait for the window to go. A test that reopens must first see it gone, or open() would
  // find the old window and take it for the new one.
  void close() {
    shell_->on_main([&] { recorder::window::close(shell_->app()); });
    page_.reset();
  }

  Frame frame() {
    auto s = host::get_window("recorder")->snapshot();
    return Frame{s->position.x, s->position.y, s->size.width, s->size.height};
  }
  bool frame_is(Frame want) {
    return testkit::eventually([&] { return frame() == want; }, 3s);
  }

  // The events the page got so far, as [name, payload]: a marker behind them ends the list.
  std::vector<std::pair<std::string, json>> events() {
    // Work already posted must emit before the marker does, or its events would land behind it and
    // be left for the next call.
    shell_->settle();
    // The marker borrows an event name the page already listens to. Real armed payloads are
    // booleans and layouts lack this key, so it can't be mistaken for either.
    shell_->on_main([&] { shell_->app().emit_to("recorder", "meeting-recorder-armed", json{{"marker", true}}); });
    std::vector<std::pair<std::string, json>> got;
    while (auto ev = page_->next_event(5s)) {
      if ((*ev)["payload"].is_object() && (*ev)["payload"].contains("marker")) return got;
      got.emplace_back((*ev)["event"].get<std::string>(), (*ev)["payload"]);
    }
    ADD_FAILURE() << "the marker never came";
    return got;
  }

  // The user drags the window: the button goes down, the window manager
  // reports each move, the button comes up at the pointer.
  void drag(std::vector<host::Point> moves, host::Point pointer) {
    auto& screens = shell_->sim().screens();
    screens.set_left_button(true);
    const auto size = frame();
    for (auto p : moves) host::user_moved("recorder", p, {size.width, size.height});
    // The moves are handled while the button is still down, and the pointer reaches its last place
    // before the release, since a panel pulled off the bar lands by the pointer.
    shell_->settle();
    screens.set_mouse(pointer.x, pointer.y);
    screens.set_left_button(false);
    // The release is noticed some time after the button comes up, so the frame and the events are
    // worth checking once `dragging` has cleared.
    ASSERT_TRUE(testkit::eventually([&] {
      return !shell_->app().state<recorder::RecorderState>()->with_placement([](auto& p) { return p.dragging; });
    }));
  }

  json stored() { return host::stored_setting("meetingRecorderPlacement").value_or(json()); }
  bool docked() { return shell_->app().state<recorder::RecorderState>()->layout().docked; }

  // Declared before page_ and so destroyed after it: the page client goes while its shell still
  // lives.
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(RecorderWindow, OpensFloatingAtTheDefaultPointAsAQuietPanel) {
  start();
  EXPECT_TRUE(frame_is({1500, 792, 400, 268}));
  auto s = *host::get_window("recorder")->snapshot();
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
  EXPECT_EQ(s.definition.role, host::WindowRole::Panel);
  EXPECT_FALSE(s.definition.focusable);
  EXPECT_FALSE(s.definition.decorations);
  EXPECT_TRUE(s.definition.transparent && s.always_on_top && s.definition.skip_taskbar);
  EXPECT_EQ((*page_->invoke("meeting_recorder_layout"))["data"],
            (json{{"docked", false}, {"canDock", true}, {"notchWidth", 0}, {"barHeight", 0}}));
  EXPECT_TRUE(events().empty()) << "the first placement tells the page nothing";
  EXPECT_TRUE(stored().is_null()) << "and stores nothing";
}

TEST_F(RecorderWindow, DocksByCommandStoresThePlaceAndLendsTheStripOnlyDocked) {
  start(json{{"meetingRecorderPlacement", {{"docked", false}, {"x", 300}, {"top", 40}}}});
  ASSERT_TRUE(frame_is({300, 40, 400, 268}));
  // Floating, the pill's wish for the strip leaves the window alone.
  auto pill = shell_->page("visualizer");
  ASSERT_TRUE(pill);
  ASSERT_TRUE(pill->invoke("visualizer_notch_busy", {{"busy", true}}));
  shell_->settle();
  EXPECT_EQ(host::get_window("recorder")->snapshot()->alpha, 1.0);

  // Docking also changes the remembered floating top, from 40 to 25 + 64 = 89. At 40 the panel
  // would lie inside the range that docks it, which ends at 57; at 89 it is clear of it.
  ASSERT_TRUE(page_->invoke("meeting_recorder_dock", {{"docked", true}}));
  EXPECT_TRUE(frame_is({882, 0, 156, 25}));
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "meeting-recorder-layout");
  EXPECT_EQ(got[0].second, (json{{"docked", true}, {"canDock", true}, {"notchWidth", 0}, {"barHeight", 25}}));
  // Its floating place was 15 under the visible top: kept 64 under it.
  EXPECT_EQ(stored(), (json{{"docked", true}, {"x", 300}, {"top", 25 + 64}}));

  // Docked, the window gives way by turning fully transparent. It stays open, and its alpha
  // returns to 1 when the strip is free.
  ASSERT_TRUE(pill->invoke("visualizer_notch_busy", {{"busy", true}}));
  EXPECT_TRUE(testkit::eventually([] { return host::get_window("recorder")->snapshot()->alpha == 0.0; }));
  ASSERT_TRUE(pill->invoke("visualizer_notch_busy", {{"busy", false}}));
  EXPECT_TRUE(testkit::eventually([] { return host::get_window("recorder")->snapshot()->alpha == 1.0; }));

  // Opened again, it comes back docked.
  close();
  EXPECT_TRUE(testkit::eventually([] { return !host::get_window("recorder"); }));
  open();
  EXPECT_TRUE(frame_is({882, 0, 156, 25}));
  EXPECT_TRUE(docked());
}

TEST_F(RecorderWindow, ADockedStripPulledPast60FloatsUnderThePointer) {
  start(json{{"meetingRecorderPlacement", {{"docked", true}, {"x", nullptr}, {"top", nullptr}}}});
  ASSERT_TRUE(frame_is({882, 0, 156, 25}));
  (void)events();

  drag({{882, 30}, {882, 60}}, {960, 60});  // not far enough: snaps back
  EXPECT_TRUE(frame_is({882, 0, 156, 25}));
  EXPECT_TRUE(docked());
  // A top of 60 never arms the drag, so the page isn't told of it at all.
  EXPECT_TRUE(events().empty());

  // Of the tops 40, 61 and 80 the second arms and the third changes nothing, so arming is
  // announced once. The panel is centred on the pointer, 1000 - 400 / 2 = 800. Letting go disarms
  // first and sends the new layout after that.
  drag({{882, 40}, {882, 61}, {882, 80}}, {1000, 80});
  EXPECT_TRUE(frame_is({800, 80, 400, 268}));
  EXPECT_FALSE(docked());
  auto got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<std::string, json>{"meeting-recorder-armed", true}));
  EXPECT_EQ(got[1], (std::pair<std::string, json>{"meeting-recorder-armed", false}));
  EXPECT_EQ(got[2].first, "meeting-recorder-layout");
  EXPECT_EQ(got[2].second["docked"], false);
  EXPECT_EQ(stored()["docked"], false);
}

TEST_F(RecorderWindow, AFloatingPanelPushedWithin32OfTheBarDocks) {
  start();
  ASSERT_TRUE(frame_is({1500, 792, 400, 268}));
  drag({{700, 300}, {700, 57}}, {900, 60});  // 32 under the bar: stays, and is remembered
  EXPECT_TRUE(frame_is({700, 57, 400, 268}));
  EXPECT_FALSE(docked());
  EXPECT_EQ(stored(), (json{{"docked", false}, {"x", 700}, {"top", 57}}));
  EXPECT_TRUE(events().empty());

  drag({{700, 56}}, {900, 60});
  EXPECT_TRUE(frame_is({882, 0, 156, 25}));
  EXPECT_TRUE(docked());
  // A move reported back within a point of where the program put it is not a drag.
  shell_->sim().screens().set_left_button(true);
  // Half a point off the docked 882, 0, with the button down as in a real drag, so the small
  // distance is what marks it as an echo.
  host::user_moved("recorder", {882.5, 0.5}, {156, 25});
  shell_->settle();
  EXPECT_FALSE(shell_->app().state<recorder::RecorderState>()->with_placement([](auto& p) { return p.dragging; }));
  shell_->sim().screens().set_left_button(false);
  auto got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, true);
  EXPECT_EQ(got[1].second, false);
  EXPECT_EQ(got[2].second["docked"], true);
}

TEST_F(RecorderWindow, ResizesAreClampedAndWaitForAPopOut) {
  start();
  ASSERT_TRUE(frame_is({1500, 792, 400, 268}));
  // Width is capped at 640 and height raised to 20. With x kept at 1500 the window would reach
  // 2140, so it moves left to 1272; the top of 792 still fits.
  ASSERT_TRUE(page_->invoke("meeting_recorder_resize", {{"width", 1000}, {"height", 5}}));
  // 640 x 20, its top-left kept, moved in to stay 8 from the right.
  EXPECT_TRUE(frame_is({1920 - 640 - 8, 792, 640, 20}));

  ASSERT_TRUE(page_->invoke("meeting_recorder_dock", {{"docked", true}}));
  ASSERT_TRUE(frame_is({882, 0, 156, 25}));
  // Docked, a resize keeps the middle and not the left edge: (1920 - 300) / 2 = 810.
  ASSERT_TRUE(page_->invoke("meeting_recorder_resize", {{"width", 300}, {"height", 30}}));
  EXPECT_TRUE(frame_is({810, 0, 300, 30})) << "a docked window stays centred at the top";

  // Popped out under the pointer at (1000, 500): first the small frame, then
  // the panel, then the size asked for meanwhile.
  shell_->on_main([&] {
    // Both calls run in one piece of main-thread work, so the resize arrives before the popped-out
    // window has grown.
    recorder::window::pop_out(shell_->app(), 1000, 500);
    recorder::window::resize(shell_->app(), 320, 200);
  });
  // The left edge is that of the 400-wide panel, 1000 - 200 = 800, and the later size is applied
  // from that corner; centring 320 afresh would give 840.
  EXPECT_TRUE(frame_is({800, 476, 320, 200}));
  EXPECT_FALSE(docked());
}

TEST_F(RecorderWindow, APopOutShrinksThenGrowsBack) {
  start();
  ASSERT_TRUE(frame_is({1500, 792, 400, 268}));
  // The shrunk frame, read on the main thread right after the pop-out's work
  // (the regrow is posted from a timer started by that work).
  std::optional<Frame> small;
  shell_->on_main([&] {
    recorder::window::pop_out(shell_->app(), 1000, 500);
    // `small` is captured by reference, so the settle below has to run this work before the test
    // reads the value or returns.
    host::post_to_main([&] { small = frame(); });
  });
  shell_->settle();
  ASSERT_TRUE(small.has_value());
  // Both frames are centred on the pointer and start 24 above it: 1000 - 180 / 2 = 910, then 1000
  // - 400 / 2 = 800, each with the top at 500 - 24 = 476.
  EXPECT_EQ(*small, (Frame{910, 476, 180, 56}));
  EXPECT_TRUE(frame_is({800, 476, 400, 268}));
  EXPECT_TRUE(host::get_window("recorder")->snapshot()->last_move_animated);
}

}  // namespace
