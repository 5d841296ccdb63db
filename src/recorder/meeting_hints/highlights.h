// The active speaker's tile in a captured meeting window: Zoom, Google Meet
// and Teams draw a bright coloured outline around whoever speaks.
//
//   for (const meeting_hints::Rect& tile : meeting_hints::highlights(frame)) read_name_under(tile);
//
// The frame is looked at on a grid at most 640 cells wide (f = ceil(width /
// 640) pixels a cell, one pixel sampled per cell, none when the grid would be
// smaller than 8 × 8). A cell is set when its pixel is bright and saturated
// (of blue, green and red: max ≥ 150 and max − min ≥ 80). Each 4-connected
// group of set cells is an outline when it has at least 60 cells, its box is
// at least 40 × 24 cells, it fills at most 0.35 of its box, at least 0.9 of
// its cells lie in the box's border band (a tenth of the box's shorter side)
// and each of the four sides of that band is covered over at least 0.6 of its
// length. The outlines' boxes come back in frame pixels, in the order their
// groups start in row-major order (topmost, then leftmost).
//
// Pure; any thread. Never reads beyond the frame's data: a pixel whose bytes
// are not all there counts as not set.
#pragma once

#include <vector>

#include "recorder/meeting_hints/meeting_window.h"

namespace meeting_hints {

// Pixels of a frame, origin top-left, y growing downwards.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Rect&) const = default;
};

std::vector<Rect> highlights(const Frame& frame);

// Whether the frame's pixel (x, y) is there whole and of an outline's colour
// (bright and saturated, as above).
bool outline_pixel(const Frame& frame, size_t x, size_t y);

}  // namespace meeting_hints
