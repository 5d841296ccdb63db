// The active speaker's outline in a frame: grid, colour test, outline tests, order, and frames
// whose rows hold more than their pixels or whose data stops short.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/frames.h"

namespace {

using meeting_hints::highlights;
using meeting_hints::Rect;
using namespace hintstest;

TEST(Highlights, OneCellThickOutlineOfTheSmallestBoxIsFound) {
  // 640 wide: one pixel a cell. 40 × 24 cells, 124 of them, all in the band of 2.
  auto f = blank(640, 360);
  outline(f, 100, 50, 40, 24);
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{100, 50, 40, 24}}));
}

struct RejectCase {
  const char* name;
  void (*draw)(meeting_hints::Frame&);
};

class NotAnOutline : public testing::TestWithParam<RejectCase> {};

TEST_P(NotAnOutline, IsNotFound) {
  auto f = blank(640, 360);
  GetParam().draw(f);
  EXPECT_TRUE(highlights(f).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NotAnOutline,
    testing::Values(
        // 960 cells > 0.35 × 960: a filled area, not a frame.
        RejectCase{"FilledBox", [](meeting_hints::Frame& f) { fill(f, 100, 50, 40, 24, GREEN); }},
        RejectCase{"TooNarrow", [](meeting_hints::Frame& f) { outline(f, 100, 50, 39, 30); }},
        RejectCase{"TooShort", [](meeting_hints::Frame& f) { outline(f, 100, 50, 60, 23); }},
        // The right side missing: an open U.
        RejectCase{"OpenU",
                   [](meeting_hints::Frame& f) {
                     outline(f, 100, 50, 60, 40);
                     fill(f, 159, 51, 1, 38, DARK);
                   }},
        RejectCase{"WhiteOutline", [](meeting_hints::Frame& f) { outline(f, 100, 50, 60, 40, 1, {255, 255, 255}); }},
        RejectCase{"GreyOutline", [](meeting_hints::Frame& f) { outline(f, 100, 50, 60, 40, 1, {200, 160, 130}); }},
        // Saturated but dark: max below 150.
        RejectCase{"DarkOutline", [](meeting_hints::Frame& f) { outline(f, 100, 50, 60, 40, 1, {0, 149, 0}); }},
        // A cross in a box: too many cells away from the border band.
        RejectCase{"BoxWithCross",
                   [](meeting_hints::Frame& f) {
                     outline(f, 100, 50, 60, 40);
                     fill(f, 100, 70, 60, 1, GREEN);
                     fill(f, 130, 50, 1, 40, GREEN);
                   }},
        // Two outlines that touch are one group, tested as one: its middle
        // column lies outside the band.
        RejectCase{"TwoTouchingOutlines",
                   [](meeting_hints::Frame& f) {
                     outline(f, 100, 50, 40, 24);
                     outline(f, 140, 50, 40, 24);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Highlights, AGapThatLeavesMostOfASideIsStillAnOutline) {
  auto f = blank(640, 360);
  outline(f, 100, 50, 40, 24);
  fill(f, 105, 50, 10, 1, DARK);  // 30 of the top's 40 columns stay
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{100, 50, 40, 24}}));
}

TEST(Highlights, ThickOutlinesComeInRowMajorOrderOfTheirFirstCell) {
  auto f = blank(640, 360);
  outline(f, 20, 200, 200, 120, 3);   // lower, left
  outline(f, 300, 30, 250, 140, 3);   // upper, right: found first
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{300, 30, 250, 140}, {20, 200, 200, 120}}));
}

struct GridCase {
  size_t width;
  size_t f;  // pixels a cell
};

class Grid : public testing::TestWithParam<GridCase> {};

// An outline on cell boundaries comes back in frame pixels, cell-aligned.
TEST_P(Grid, CellsAreCeilWidthOver640PixelsWide) {
  const auto [width, cell] = GetParam();
  auto f = blank(width, 720);
  outline(f, 30 * cell, 40 * cell, 100 * cell, 60 * cell, cell);
  const float c = static_cast<float>(cell);
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{30 * c, 40 * c, 100 * c, 60 * c}})) << width;
}

INSTANTIATE_TEST_SUITE_P(Widths, Grid,
                         testing::Values(GridCase{639, 1}, GridCase{640, 1}, GridCase{1280, 2}, GridCase{1281, 3},
                                         GridCase{1920, 3}));

TEST(Highlights, OnlyOnePixelACellIsSampled) {
  // 1280 wide: cells of 2; an outline drawn on odd pixels only is never seen.
  auto f = blank(1280, 720);
  fill(f, 201, 101, 1, 301, GREEN);
  fill(f, 401, 101, 1, 301, GREEN);
  fill(f, 201, 101, 201, 1, GREEN);
  fill(f, 201, 401, 201, 1, GREEN);
  EXPECT_TRUE(highlights(f).empty());
}

TEST(Highlights, FramesTooSmallForTheGridGiveNothing) {
  for (auto [w, h] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {0, 720}, {7, 720}, {640, 7}, {1281, 23}}) {
    auto f = blank(w, h);
    if (w >= 2 && h >= 2) fill(f, 0, 0, w, h, GREEN);
    EXPECT_TRUE(highlights(f).empty()) << w << "x" << h;
  }
}

TEST(Highlights, RowsWiderThanTheirPixelsAreReadByTheirStride) {
  // 64 padding bytes a row, painted bright: never a pixel.
  const size_t stride = 640 * 4 + 64;
  auto f = blank(640, 360, stride);
  for (size_t y = 0; y < 360; ++y) {
    for (size_t i = 640 * 4; i < stride; ++i) f.data[y * stride + i] = (i % 4 == 1) ? 230 : 20;
  }
  outline(f, 300, 100, 60, 40, 2);
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{300, 100, 60, 40}}));
}

TEST(Highlights, DataThatStopsShortCountsAsNotSet) {
  auto f = blank(640, 360);
  outline(f, 100, 20, 60, 40, 2);   // rows 20..59: whole
  outline(f, 100, 300, 60, 40, 2);  // rows 300..339: cut off below
  // The data ends in the middle of row 310, inside a pixel.
  f.data.resize(310 * f.bytes_per_row + 101 * 4 + 2);
  EXPECT_EQ(highlights(f), (std::vector<Rect>{{100, 20, 60, 40}}));
  f.data.clear();
  EXPECT_TRUE(highlights(f).empty());
}

}  // namespace
