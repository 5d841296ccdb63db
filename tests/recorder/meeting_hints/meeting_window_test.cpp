// Choosing the meeting window to watch, its capture size, and opening its capture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recorder/meeting_hints/meeting_window.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

using meeting_hints::MeetingApp;
using meeting_hints::MeetingWindow;
using platform::DesktopWindow;

// The process id is ten times the window id, so a test can tell the two apart and work out the
// expected value: window 12 belongs to process 120. The defaults describe an ordinary visible
// window, and cases pass false for `on_screen` or `normal` to take it out of the main candidates.
DesktopWindow window(uint32_t id, std::string cls, std::string title, double w, double h, bool on_screen = true,
                     bool normal = true) {
  DesktopWindow d;
  d.id = id;
  d.pid = static_cast<int32_t>(id * 10);
  d.window_class = std::move(cls);
  d.title = std::move(title);
  d.bounds = {0, 0, w, h};
  d.on_screen = on_screen;
  d.normal_layer = normal;
  return d;
}

// `name` becomes part of the test's name, so it must be unique in the list and hold only letters
// and digits. An empty `chosen` means that no window may be picked.
struct ChooseCase {
  const char* name;
  std::vector<DesktopWindow> windows;
  std::optional<uint32_t> chosen;
};

class ChooseWindow : public testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseWindow, LargestOnScreenThenWebexFallback) {
  const auto& c = GetParam();
  const auto got = meeting_hints::choose_window(c.windows);
  // Asserted rather than expected: when the two disagree the test stops here, so `*c.chosen` below
  // is never read from an empty optional.
  ASSERT_EQ(got.has_value(), c.chosen.has_value());
  if (got) {
    EXPECT_EQ(got->window_id, *c.chosen);
  }
}

// Areas decide among the main candidates. 800 × 600 and 600 × 800 are both 480,000, and window 9
// is listed first, so 4 wins by its id and not by its place. A fallback counts only when there is
// no main candidate: 300 × 200 on screen beats 3000 × 2000 off screen. Window 7 shows that a Webex
// window outside the normal layer is a fallback too, and its 600,000 beats 480,000.
INSTANTIATE_TEST_SUITE_P(
    Windows, ChooseWindow,
    testing::Values(
        ChooseCase{"Nothing", {}, std::nullopt},
        ChooseCase{"NoMeetingWindow", {window(1, "zoom", "Zoom", 800, 600), window(2, "xterm", "Zoom Meeting", 900, 900)}, std::nullopt},
        ChooseCase{"EqualAreasSmallerIdWins",
                   {window(9, "zoom", "Zoom Meeting", 800, 600), window(4, "zoom", "Zoom Meeting", 600, 800)}, 4u},
        ChooseCase{"LargerTeamsBeatsSmallerZoom",
                   {window(1, "zoom", "Zoom Meeting", 800, 600), window(2, "teams-for-linux", "Meeting with Ana", 1200, 800)}, 2u},
        ChooseCase{"OffScreenZoomIsNoCandidate", {window(3, "zoom", "Zoom Meeting", 800, 600, false)}, std::nullopt},
        ChooseCase{"AboveLayerZoomIsNoCandidate", {window(3, "zoom", "Zoom Meeting", 800, 600, true, false)}, std::nullopt},
        ChooseCase{"OffScreenWebexFallback", {window(5, "CiscoCollabHost", "Weekly Meeting", 800, 600, false)}, 5u},
        ChooseCase{"OffScreenWebexTitledWebexNever", {window(5, "CiscoCollabHost", "WEBEX", 800, 600, false)}, std::nullopt},
        ChooseCase{"AnyMainBeatsEveryFallback",
                   {window(5, "CiscoCollabHost", "Weekly Meeting", 3000, 2000, false),
                    window(6, "google-chrome", "Meet - abc", 300, 200)}, 6u},
        ChooseCase{"LargestFallback",
                   {window(5, "CiscoCollabHost", "Weekly Meeting", 800, 600, false),
                    window(7, "webex", "Personal Room", 1000, 600, true, false)}, 7u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseWindow, CarriesTitleIdProcessAndApp) {
  const auto got = meeting_hints::choose_window({window(12, "Google-chrome", "Meet - abc", 800, 600)});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (MeetingWindow{"Meet - abc", 12, 120, MeetingApp::GoogleMeet}));
}

// The size type is written with its namespace because the fixture below has the same name.
struct SizeCase {
  double w, h;
  meeting_hints::CaptureSize size;
};

class CaptureSize : public testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSize, TwoPixelsAPointUpTo1280Wide) {
  const auto& c = GetParam();
  EXPECT_EQ(meeting_hints::capture_size(c.w, c.h), c.size) << c.w << "x" << c.h;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureSize,
                         testing::Values(SizeCase{1000, 600, {1280, 768}}, SizeCase{400, 300, {800, 600}},
                                         SizeCase{640, 480, {1280, 960}}, SizeCase{1920, 1080, {1280, 720}},
                                         SizeCase{3000, 1, {1280, 2}},     // at least 2
                                         SizeCase{0, 0, {2, 2}}, SizeCase{641, 401, {1280, 801}},  // 800.75 rounds up
                                         SizeCase{1e12, 1e12, {1280, 1280}}));

class CapturerOpen : public testing::Test {
 protected:
  // Must stay declared before `sim`, which is a reference obtained from this desktop, as members
  // are initialised in the order of their declaration.
  std::shared_ptr<platform::Desktop> desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
  platform::sim::SimDesktop& sim = testkit::sim(*desktop);
};

TEST_F(CapturerOpen, CapturesTheWindowAtItsCurrentSize) {
  auto w = window(7, "zoom", "Zoom Meeting", 1000, 600);
  sim.window_list().set_windows({w});
  // The window passed in carries no size, so the 1280 × 768 expected below can only come from the
  // bounds in the window list.
  auto capturer = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(),
                                                {"Zoom Meeting", 7, 70, MeetingApp::Zoom});
  ASSERT_TRUE(capturer) << capturer.error().message;
  const auto opened = sim.calls("window_capture");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (nlohmann::json{{"call", "open"}, {"window", 7}, {"width", 1280}, {"height", 768}}));
  // A capture that has just opened has a null frame until the first picture arrives, so callers
  // must check for it.
  EXPECT_EQ(capturer->frame(), nullptr) << "no picture yet";
  sim.window_capture().set_frame(7, platform::sim::outlined_frame(1280, 768, {}));
  ASSERT_NE(capturer->frame(), nullptr);
  EXPECT_EQ(capturer->frame()->width, 1280u);
}

TEST_F(CapturerOpen, AWindowGoneOrAFailedCaptureSaysWhy) {
  // Used for both failures: first the list has no window 7, then the window is listed and the
  // capture itself refuses, so each message comes from a different step.
  const MeetingWindow gone{"Zoom Meeting", 7, 70, MeetingApp::Zoom};
  auto closed = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(), gone);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "The meeting window closed.");

  sim.window_list().set_windows({window(7, "zoom", "Zoom Meeting", 1000, 600)});
  sim.window_capture().set_open_error("The X server refused.");
  auto refused = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(), gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The X server refused.");
  // A refused open must not leave a capturer behind.
  EXPECT_EQ(sim.window_capture().open_capturers(), 0u);
}

TEST_F(CapturerOpen, FindsNothingWhereTheListCannotBeRead) {
  sim.window_list().set_windows({window(7, "zoom", "Zoom Meeting", 1000, 600)});
  // Found while the list is readable, so the empty result below is due to the unreadable list and
  // not to a window that would not qualify.
  EXPECT_TRUE(meeting_hints::find_meeting_window(desktop->window_list()));
  sim.window_list().set_unreadable(true);
  EXPECT_FALSE(meeting_hints::find_meeting_window(desktop->window_list()));
}

}  // namespace
