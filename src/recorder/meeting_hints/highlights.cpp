/*
 * Finds thin, brightly coloured rectangular outlines in a frame and returns their boxes in pixels.
 * highlights samples the frame on a coarse grid, marking the cells outline_pixel accepts, then
 * gathers touching cells into groups by flood fill. is_outline keeps the groups shaped like a
 * hollow frame. Its size limits are in grid cells, not pixels.
 */
#include "recorder/meeting_hints/highlights.h"

#include <algorithm>
#include <cstdint>

namespace meeting_hints {
namespace {

constexpr size_t GRID_WIDTH = 640;
constexpr size_t MIN_GRID = 8;
constexpr int MIN_BRIGHT = 150;
constexpr int MIN_SPREAD = 80;
constexpr size_t MIN_CELLS = 60;
constexpr size_t MIN_BOX_W = 40;
constexpr size_t MIN_BOX_H = 24;
constexpr float MAX_DENSITY = 0.35f;
constexpr float BAND_SHARE = 0.9f;
constexpr float SIDE_COVERAGE = 0.6f;

}  // namespace

// A position whose offset overflows or whose four bytes don't fit in the data counts as no
// outline. The bound is tested by subtraction, after offset is known not to exceed the size, so it
// can't wrap.
bool outline_pixel(const Frame& f, size_t px, size_t py) {
  size_t row = 0, column = 0, offset = 0;
  if (__builtin_mul_overflow(py, f.bytes_per_row, &row) || __builtin_mul_overflow(px, size_t{4}, &column) ||
      __builtin_add_overflow(row, column, &offset)) {
    return false;
  }
  if (offset > f.data.size() || f.data.size() - offset < 4) return false;
  const uint8_t* p = &f.data[offset];
  const int hi = std::max({p[0], p[1], p[2]});
  const int lo = std::min({p[0], p[1], p[2]});
  // Bright and strongly coloured: channels 40, 200, 90 pass with a spread of 160, while an even
  // 200, 200, 200 fails with 0. The order of the three channels doesn't matter.
  return hi >= MIN_BRIGHT && hi - lo >= MIN_SPREAD;
}

namespace {

struct Cell {
  size_t x, y;
};

// Whether the group is a thin frame around its box (the outline tests in order).
bool is_outline(const std::vector<Cell>& cells, size_t min_x, size_t min_y, size_t bw, size_t bh) {
  const size_t n = cells.size();
  if (n < MIN_CELLS) return false;
  if (bw < MIN_BOX_W || bh < MIN_BOX_H) return false;
  // A filled shape is too dense: a box of 100 by 50 may hold at most 1,750 cells.
  if (static_cast<float>(n) > MAX_DENSITY * static_cast<float>(bw * bh)) return false;
  // The smaller side is at least 24 here, so the band is at least 2 cells and never wider than the
  // box; a 100 by 50 box gets 5.
  const size_t band = std::min(bw, bh) / 10;
  std::vector<uint8_t> top(bw, 0), bottom(bw, 0), left(bh, 0), right(bh, 0);
  size_t in_band = 0;
  for (const Cell& c : cells) {
    const size_t x = c.x - min_x, y = c.y - min_y;
    const bool is_left = x < band, is_right = x >= bw - band, is_top = y < band, is_bottom = y >= bh - band;
    if (is_left || is_right || is_top || is_bottom) ++in_band;
    if (is_top) top[x] = 1;
    if (is_bottom) bottom[x] = 1;
    if (is_left) left[y] = 1;
    if (is_right) right[y] = 1;
  }
  if (static_cast<float>(in_band) < BAND_SHARE * static_cast<float>(n)) return false;
  // Counts the columns or rows touched, not cells: a side 100 long needs 60, so gaps are allowed.
  // A corner cell counts for both of its sides.
  auto covered = [](const std::vector<uint8_t>& side) {
    return static_cast<float>(std::count(side.begin(), side.end(), 1)) >=
           SIDE_COVERAGE * static_cast<float>(side.size());
  };
  return covered(top) && covered(bottom) && covered(left) && covered(right);
}

}  // namespace

std::vector<Rect> highlights(const Frame& frame) {
  std::vector<Rect> out;
  // Rounded up so the grid is at most 640 wide: a width of 1,920 gives 3 and 640 cells, 1,000
  // gives 2 and 500.
  const size_t f = std::max<size_t>(1, (frame.width + GRID_WIDTH - 1) / GRID_WIDTH);
  const size_t gw = frame.width / f, gh = frame.height / f;
  if (gw < MIN_GRID || gh < MIN_GRID) return out;

  std::vector<uint8_t> mask(gw * gh, 0);
  for (size_t y = 0; y < gh; ++y) {
    // One pixel, the top left, stands for each block of f by f.
    for (size_t x = 0; x < gw; ++x) mask[y * gw + x] = outline_pixel(frame, x * f, y * f) ? 1 : 0;
  }

  std::vector<uint8_t> visited(gw * gh, 0);
  std::vector<size_t> stack;
  std::vector<Cell> cells;
  for (size_t start = 0; start < gw * gh; ++start) {
    if (!mask[start] || visited[start]) continue;
    cells.clear();
    visited[start] = 1;
    stack.push_back(start);
    size_t min_x = gw, min_y = gh, max_x = 0, max_y = 0;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const size_t x = i % gw, y = i / gw;
      cells.push_back({x, y});
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      auto visit = [&](size_t j) {
        if (mask[j] && !visited[j]) {
          // Marked when pushed, not when popped, so a cell reached from several neighbours enters
          // the group once.
          visited[j] = 1;
          stack.push_back(j);
        }
      };
      // The column tests keep a step left or right from wrapping into the neighbouring row;
      // diagonal cells don't connect.
      if (x > 0) visit(i - 1);
      if (x + 1 < gw) visit(i + 1);
      if (y > 0) visit(i - gw);
      if (y + 1 < gh) visit(i + gw);
    }
    const size_t bw = max_x - min_x + 1, bh = max_y - min_y + 1;
    if (is_outline(cells, min_x, min_y, bw, bh)) {
      out.push_back({static_cast<float>(min_x * f), static_cast<float>(min_y * f), static_cast<float>(bw * f),
                     static_cast<float>(bh * f)});
    }
  }
  return out;
}

}  // namespace meeting_hints
