// Reading the text in one region of a captured frame: the strip under an
// active speaker's tile.
//
//   auto lines = meeting_hints::recognize(reader, frame, {tile.x, tile.y + 0.72f * tile.h, tile.w, 0.28f * tile.h});
//   auto name = meeting_hints::pick_name(lines);                    // names.h
//
// The region is clamped to the frame in whole pixels (x0 = max(x, 0) and x1 =
// min(width, x + w), fractions dropped, negatives 0; y alike); a region not
// more than 8 pixels wide and high after that reads nothing, without asking
// the reader. Its pixels are copied into a packed picture of their own, which
// the reader reads; each line's box comes back in frame pixels: the reader's
// box (pixels of the crop, origin top-left) moved by the region's x and y.
//
// crop and to_frame are pure; recognize blocks while the reader reads.
#pragma once

#include <optional>
#include <vector>

#include "platform/text_recognition.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/names.h"

namespace meeting_hints {

// The region's pixels, packed (width × 4 bytes a row); nothing when it is too
// small. Rows or pixels the frame's data does not hold are black.
std::optional<Frame> crop(const Frame& frame, const Rect& region);

// Lines read in a crop of `region`, moved into frame pixels.
std::vector<TextLine> to_frame(const Rect& region, std::vector<TextLine> lines);

std::vector<TextLine> recognize(platform::TextReader& reader, const Frame& frame, const Rect& region);

}  // namespace meeting_hints
