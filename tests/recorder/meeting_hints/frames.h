// Synthetic BGRA frames for the name reader's tests: a dark picture, with
// bright outlines, filled boxes and marked tiles painted in.
//
//   auto f = hintstest::blank(1280, 720);                 // bytes_per_row = width × 4 unless given
//   hintstest::outline(f, 100, 80, 400, 240, 4, hintstest::GREEN);
//   hintstest::fill(f, 104, 84, 392, 232, hintstest::tile_colour(2));
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "recorder/meeting_hints/meeting_window.h"

namespace hintstest {

using Colour = std::array<uint8_t, 3>;  // blue, green, red
inline constexpr Colour GREEN = {60, 220, 40};
inline constexpr Colour DARK = {30, 30, 30};

inline meeting_hints::Frame blank(size_t width, size_t height, size_t bytes_per_row = 0, Colour colour = DARK) {
  meeting_hints::Frame f;
  f.width = width;
  f.height = height;
  f.bytes_per_row = bytes_per_row != 0 ? bytes_per_row : width * 4;
  f.data.assign(f.bytes_per_row * height, 0);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      uint8_t* p = &f.data[y * f.bytes_per_row + x * 4];
      p[0] = colour[0];
      p[1] = colour[1];
      p[2] = colour[2];
      p[3] = 255;
    }
  }
  return f;
}

inline void paint(meeting_hints::Frame& f, size_t x, size_t y, Colour c) {
  if (x >= f.width || y >= f.height) return;
  const size_t at = y * f.bytes_per_row + x * 4;
  if (at + 4 > f.data.size()) return;
  f.data[at] = c[0];
  f.data[at + 1] = c[1];
  f.data[at + 2] = c[2];
  f.data[at + 3] = 255;
}

inline void fill(meeting_hints::Frame& f, size_t x, size_t y, size_t w, size_t h, Colour c) {
  for (size_t j = y; j < y + h; ++j) {
    for (size_t i = x; i < x + w; ++i) paint(f, i, j, c);
  }
}

// A frame `thickness` pixels wide just inside the box.
inline void outline(meeting_hints::Frame& f, size_t x, size_t y, size_t w, size_t h, size_t thickness = 1,
                    Colour c = GREEN) {
  fill(f, x, y, w, thickness, c);
  fill(f, x, y + h - thickness, w, thickness, c);
  fill(f, x, y, thickness, h, c);
  fill(f, x + w - thickness, y, thickness, h, c);
}

// A dull colour (never bright and saturated) that tells tiles apart: a
// recogniser script reads it back from the middle of the strip it is given.
inline Colour tile_colour(int tile) { return {static_cast<uint8_t>(50 + 10 * tile), 50, 50}; }

inline int tile_of(const meeting_hints::Frame& strip) {
  const size_t at = (strip.height / 2) * strip.bytes_per_row + (strip.width / 2) * 4;
  if (at + 4 > strip.data.size()) return -1;
  return (strip.data[at] - 50) / 10;
}

}  // namespace hintstest
