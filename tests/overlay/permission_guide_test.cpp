// Where the permission guide goes beside the System Settings window, and
// where it goes when that window cannot be used.
#include <gtest/gtest.h>

#include "overlay/permission_guide.h"

namespace {

using platform::Rect;

// One placement case: the screens, the System Settings window and the guide's expected top left
// corner. An empty `want` means no place beside the window is usable.
struct BesideRow {
  const char* name;
  std::vector<Rect> screens;
  Rect window;
  std::optional<host::Point> want;
};

class GuideBesideTest : public ::testing::TestWithParam<BesideRow> {};

// For a window at {100, 30, 900, 600} x is 100 + 900 + 14 = 1014 and y is 30 + 52 = 82. Without
// room on the right, x is the window's left edge less 14 and the guide's width of 320: 500 - 334 =
// 166.
TEST_P(GuideBesideTest, RightLeftOrInsideTheWindowAndKeptOnItsScreen) {
  const auto& row = GetParam();
  EXPECT_EQ(overlay::guide_position_beside(row.screens, row.window), row.want);
}

const std::vector<Rect> LAPTOP = {{0, 0, 1440, 900}};
// The second screen starts above the first, so valid positions on it can have a negative y.
const std::vector<Rect> TWO = {{0, 0, 1440, 900}, {1440, -200, 1920, 1080}};

// y is held 10 points inside the screen: at 700 + 52 = 752 the guide of height 244 would overrun
// 900, so it moves up to 900 - 10 - 244 = 646. The case names become test names and must be
// unique, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Placements, GuideBesideTest,
    ::testing::Values(
        BesideRow{"right_of_the_window", LAPTOP, {100, 30, 900, 600}, host::Point{1014, 82}},
        BesideRow{"left_when_the_right_is_full", LAPTOP, {500, 30, 900, 600}, host::Point{166, 82}},
        BesideRow{"inside_when_it_fills_the_screen", LAPTOP, {0, 30, 1440, 600}, host::Point{1110, 82}},
        BesideRow{"pulled_up_near_the_bottom", LAPTOP, {100, 700, 900, 150}, host::Point{1014, 646}},
        BesideRow{"kept_below_the_top", LAPTOP, {100, -40, 900, 600}, host::Point{1014, 12}},
        BesideRow{"on_the_screen_holding_its_middle", TWO, {1600, -100, 900, 600}, host::Point{2514, -48}},
        BesideRow{"middle_on_no_screen", LAPTOP, {2000, 30, 900, 600}, std::nullopt},
        // 250 points leave no room for 244 plus two 10-point margins.
        BesideRow{"screen_too_short", {{0, 0, 1440, 250}}, {100, 30, 900, 200}, std::nullopt},
        BesideRow{"screen_exactly_tall_enough", {{0, 0, 1440, 264}}, {100, 30, 900, 200}, host::Point{1014, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

// x is the screen's middle plus 370, at most its width less 336: 720 + 370 = 1090, but 1000 - 336
// = 664 on the narrow one. y is half the height less 202 and is not held to the screen, hence 125
// - 202 = -77.
TEST(GuideFallback, BesideTheMiddleOfThePrimaryScreen) {
  struct Row {
    const char* name;
    std::optional<Rect> primary;
    std::optional<host::Point> want;
  } rows[] = {
      {"laptop", Rect{0, 0, 1440, 900}, host::Point{1090, 248}},
      {"narrow_keeps_16_from_the_edge", Rect{0, 0, 1000, 800}, host::Point{664, 198}},
      {"short_monitor", Rect{0, 0, 1440, 250}, host::Point{1090, -77}},
      {"no_screen", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(overlay::guide_fallback_position(row.primary), row.want) << row.name;
}

TEST(GuideWindow, IsASmallFloatingPageForItsPermission) {
  // The permission's id travels in the address fragment, while the label stays the same for
  // whichever permission is guided.
  const auto def = overlay::permission_guide_window("microphone", {1014, 82});
  EXPECT_EQ(def.label, "permission-guide");
  EXPECT_EQ(def.url, "index.html#microphone");
  EXPECT_EQ(def.title, "Sorvane permission guide");
  EXPECT_EQ(def.width, 320);
  EXPECT_EQ(def.height, 244);
  EXPECT_EQ(def.x, 1014);
  EXPECT_EQ(def.y, 82);
  EXPECT_FALSE(def.focus);
  EXPECT_FALSE(def.decorations);
  EXPECT_FALSE(def.resizable || def.minimizable || def.maximizable);
  EXPECT_TRUE(def.transparent && def.always_on_top && def.visible_on_all_workspaces && def.shadow);
}

}  // namespace
