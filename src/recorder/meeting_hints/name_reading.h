// Reading the text in one region of a captured frame: the strip under an
// active speaker's tile.
//
//   auto lines = meeting_hints::recognize(reader, frame, {tile.x, tile.y + 0.72f * tile.h, tile.w, 0.28f * tile.h});
//   auto name = meeting_hints::pick_name(lines);                    // names.h
//
// The region is clamped to the frame in whole pixels (x0 = max(x, 0) and x1 =
// min(width, x + w), fractions dropped, negatives 0; y alike); a region not
// more than 8 pixels wide and high after that reads nothing, without asking
// the reader. Its pixels are copied into a packed picture of their own, the
// outline's sides in it painted over with the colour just inside them
// (paint_over_outline: a recogniser reads those sides as bars, "| Ana Ruiz |",
// and a bar ends a name), which the reader reads; each line's box comes back
// in frame pixels: the reader's box (pixels of the crop, origin top-left)
// moved by the region's x and y.
//
// past_outline, crop, paint_over_outline and to_frame are pure; recognize
// blocks while the reader reads.
#pragma once

#include <optional>
#include <vector>

#include "platform/text_recognition.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/names.h"

namespace meeting_hints {

// The region, in whole pixels and clamped to the frame as crop clamps it,
// shrunk at each side past an outline's stroke: up to OUTLINE_REACH pixels
// in (and at most a quarter of the width, a third of the height), the
// innermost column (row) of which at least half the pixels are outline
// coloured (highlights.h: outline_pixel) and OUTLINE_FRINGE pixels beyond
// it, where a scaled stroke's blended edge lies. A side without such a
// column (row) stays where it was.
inline constexpr size_t OUTLINE_REACH = 24;
inline constexpr size_t OUTLINE_FRINGE = 2;
Rect past_outline(const Frame& frame, const Rect& region);

// Paints each pixel of a packed picture outside past_outline's part of it
// with the nearest pixel inside that part; nothing when no stroke is found.
void paint_over_outline(Frame& strip);

// The region's pixels, packed (width × 4 bytes a row); nothing when it is too
// small. Rows or pixels the frame's data does not hold are black.
std::optional<Frame> crop(const Frame& frame, const Rect& region);

// Lines read in a crop of `region`, moved into frame pixels.
std::vector<TextLine> to_frame(const Rect& region, std::vector<TextLine> lines);

std::vector<TextLine> recognize(platform::TextReader& reader, const Frame& frame, const Rect& region);

}  // namespace meeting_hints
