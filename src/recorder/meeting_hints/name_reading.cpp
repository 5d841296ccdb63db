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
  if (v >= static_cast<float>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

}  // namespace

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

std::vector<TextLine> recognize(platform::TextReader& reader, const Frame& frame, const Rect& region) {
  auto strip = crop(frame, region);
  if (!strip) return {};
  return to_frame(region, reader.read(*strip));
}

}  // namespace meeting_hints
