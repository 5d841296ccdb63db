/*
 * Keeps the watcher's memory of names and tiles and formats its cost line. The current time is
 * passed in by the caller, so nothing here reads a clock. Learner and TileCache share no state:
 * one decides when the names are settled, the other whether a tile needs reading again.
 */
#include "recorder/meeting_hints/track.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace meeting_hints::track {
namespace {

uint32_t twentieths(float v, size_t side) {
  const float r = std::round(v / static_cast<float>(side == 0 ? 1 : side) * 20.0f);
  // Negated so that NaN gives 0 as well. A tile at x = 480 in a frame 1280 wide gives 7.5, so 8.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

double ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

bool Learner::saw(const std::string& name, Instant now) {
  // A missing name is inserted with count 0, so an old value of 0 means a first reading. Repeats
  // leave last_new_ alone and do not restart the quiet period.
  if (counts_[name]++ != 0) return false;
  last_new_ = now;
  return true;
}

bool Learner::learned(Instant now) const {
  // Without this the loop would pass on no names, and the quiet time since the start would
  // suffice.
  if (counts_.empty()) return false;
  for (const auto& [name, count] : counts_) {
    if (count < LEARNED_READS) return false;
  }
  return now - last_new_ >= QUIET_PERIOD;
}

TileKey tile_key(const Rect& tile, size_t frame_width, size_t frame_height) {
  return {twentieths(tile.x, frame_width), twentieths(tile.y, frame_height), twentieths(tile.w, frame_width),
          twentieths(tile.h, frame_height)};
}

// The outer optional says whether a fresh entry exists, the inner whether it held a name; a tile
// recently read without a name is thus still a hit.
std::optional<std::optional<NameReading>> TileCache::fresh(const TileKey& key, Instant now) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second.at) >= READING_KEPT) return std::nullopt;
  return it->second.reading;
}

void TileCache::put(const TileKey& key, std::optional<NameReading> reading, Instant now) {
  entries_[key] = Entry{std::move(reading), now};
}

std::string stats_line(const std::string& state, const WatchStats& s, std::chrono::nanoseconds period) {
  // A divisor of 1 stands in for a count of zero, avoiding a division by zero.
  const double frames = s.frames == 0 ? 1.0 : s.frames;
  const double reads = s.reads == 0 ? 1.0 : s.reads;
  const double busy = ms(s.capture) + ms(s.detect) + ms(s.read);
  // Uses totals, not averages: 300 ms of work in a 60 s period is 0.50%.
  const double load = period.count() > 0 ? busy / ms(period) * 100.0 : 0.0;
  return fmt::format("[ScreenHints] {}: {} frames (capture {:.1f} ms, detect {:.1f} ms), {} name reads ({:.1f} ms), "
                     "{:.2f}% of one core",
                     state, s.frames, ms(s.capture) / frames, ms(s.detect) / frames, s.reads, ms(s.read) / reads, load);
}

}  // namespace meeting_hints::track
