/*
 * Prepares a strip of the frame for the text reader and brings the lines it finds back to frame
 * coordinates. recognize runs the steps in order: crop copies the region, paint_over_outline hides
 * the tile's outline in that copy, the reader reads it, and to_frame moves the boxes. Painting
 * leaves the strip's size and origin alone, so the reader's positions still count from the
 * region's corner.
 */
#include "recorder/meeting_hints/name_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace meeting_hints {
namespace {

// A float as an unsigned whole number: the fraction dropped, negatives and NaN 0,
// too large the largest.
size_t whole(float v) {
  if (!(v > 0)) return 0;
  // As a float the largest size_t rounds up to a power of two, so this comparison must include
  // equality to keep that value from the cast below, where it would overflow.
  if (v >= static_cast<float>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

// How many lines to leave out at one side: `lines` lines from the side inwards
// (0 the outermost), each `length` pixels long; `coloured(k, i)` tells whether
// pixel i of line k is outline coloured.
template <typename Coloured>
size_t stroke_reach(size_t lines, size_t length, Coloured coloured) {
  size_t reach = 0;
  for (size_t k = 0; k < std::min(lines, OUTLINE_REACH); ++k) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) n += coloured(k, i) ? 1 : 0;
    if (2 * n >= length) reach = k + 1 + OUTLINE_FRINGE;
  }
  return reach;
}

}  // namespace

Rect past_outline(const Frame& frame, const Rect& region) {
  const size_t x0 = whole(std::max(region.x, 0.0f)), x1 = std::min(frame.width, whole(region.x + region.w));
  const size_t y0 = whole(std::max(region.y, 0.0f)), y1 = std::min(frame.height, whole(region.y + region.h));
  // Past this point both differences are positive; an unsigned subtraction of crossed edges would
  // wrap.
  if (x1 <= x0 || y1 <= y0) return region;
  const size_t w = x1 - x0, h = y1 - y0;
  // Line k counts inwards from its own side, so the right and bottom scans subtract it from the
  // end. In a strip 40 pixels wide, left and right look at 10 columns each and cannot meet.
  const size_t left = stroke_reach(w / 4, h, [&](size_t k, size_t i) { return outline_pixel(frame, x0 + k, y0 + i); });
  const size_t right =
      stroke_reach(w / 4, h, [&](size_t k, size_t i) { return outline_pixel(frame, x1 - 1 - k, y0 + i); });
  const size_t top = stroke_reach(h / 3, w, [&](size_t k, size_t i) { return outline_pixel(frame, x0 + i, y0 + k); });
  const size_t bottom =
      stroke_reach(h / 3, w, [&](size_t k, size_t i) { return outline_pixel(frame, x0 + i, y1 - 1 - k); });
  // A side with no stroke stays exactly where the region put it.
  auto at = [](size_t v) { return static_cast<float>(v); };
  const float x = left ? at(x0 + left) : region.x, y = top ? at(y0 + top) : region.y;
  const float x_end = right ? at(x1 - std::min(w, right)) : region.x + region.w;
  const float y_end = bottom ? at(y1 - std::min(h, bottom)) : region.y + region.h;
  // The fringe can make the sides cross in a tiny region: 4 pixels wide with both edges coloured,
  // each side moves in by 3, and the width becomes 0 instead of negative.
  return {x, y, std::max(0.0f, x_end - x), std::max(0.0f, y_end - y)};
}

std::optional<Frame> crop(const Frame& frame, const Rect& region) {
  const size_t x0 = whole(std::max(region.x, 0.0f)), x1 = std::min(frame.width, whole(region.x + region.w));
  const size_t y0 = whole(std::max(region.y, 0.0f)), y1 = std::min(frame.height, whole(region.y + region.h));
  if (!(x1 > x0 + 8 && y1 > y0 + 8)) return std::nullopt;
  Frame out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.bytes_per_row = out.width * 4;
  out.data.assign(out.bytes_per_row * out.height, 0);
  for (size_t y = 0; y < out.height; ++y) {
    const size_t from = (y0 + y) * frame.bytes_per_row + x0 * 4;
    // Rows start at rising offsets, so once one starts past the data the later ones do too, and
    // they keep the zeros from assign. The last row present may be cut short, hence the smaller
    // count below.
    if (from >= frame.data.size()) break;
    const size_t n = std::min(out.bytes_per_row, frame.data.size() - from);
    std::memcpy(&out.data[y * out.bytes_per_row], &frame.data[from], n);
  }
  return out;
}

std::vector<TextLine> to_frame(const Rect& region, std::vector<TextLine> lines) {
  for (auto& line : lines) {
    line.x = static_cast<float>(static_cast<double>(region.x) + line.x);
    line.y = static_cast<float>(static_cast<double>(region.y) + line.y);
  }
  return lines;
}

void paint_over_outline(Frame& strip) {
  const size_t w = strip.width, h = strip.height;
  const Rect inside = past_outline(strip, {0, 0, static_cast<float>(w), static_cast<float>(h)});
  const size_t x0 = static_cast<size_t>(inside.x), x1 = x0 + static_cast<size_t>(inside.w);
  const size_t y0 = static_cast<size_t>(inside.y), y1 = y0 + static_cast<size_t>(inside.h);
  // With an empty inside part, y1 - 1 or x1 - 1 could fall below the clamp's lower bound, which
  // std::clamp does not allow. The size checks keep the pointers made by `at` within the data.
  if (x1 <= x0 || y1 <= y0 || strip.bytes_per_row < w * 4 || strip.data.size() < strip.bytes_per_row * h) return;
  auto at = [&](size_t x, size_t y) { return &strip.data[y * strip.bytes_per_row + x * 4]; };
  for (size_t y = 0; y < h; ++y) {
    // Clamping gives the nearest inside pixel: with x0 = 6, columns 0 to 5 copy column 6 of their
    // row, and corners copy the inside part's corner. Inside pixels map to themselves and are not
    // written, so working in place cannot spoil a source.
    const size_t from_y = std::clamp(y, y0, y1 - 1);
    for (size_t x = 0; x < w; ++x) {
      const size_t from_x = std::clamp(x, x0, x1 - 1);
      if (from_x != x || from_y != y) std::memcpy(at(x, y), at(from_x, from_y), 4);
    }
  }
}

std::vector<TextLine> recognize(platform::TextReader& reader, const Frame& frame, const Rect& region) {
  auto strip = crop(frame, region);
  if (!strip) return {};
  paint_over_outline(*strip);
  return to_frame(region, reader.read(*strip));
}

}  // namespace meeting_hints
