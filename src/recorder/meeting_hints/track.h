// What the screen-name watcher keeps about one watched window: the names it
// has learned, the last reading of each tile, and the cost of watching.
//
//   meeting_hints::track::Learner learner(clock.steady_now());
//   if (learner.saw("Ana Ruiz", now)) log("new");
//   learner.learned(now);      // every name read 3 times, none new for 120 s
//   auto key = meeting_hints::track::tile_key(tile, frame.width, frame.height);
//
// Pure values; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/names.h"

namespace meeting_hints::track {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds QUIET_PERIOD{120};
inline constexpr uint32_t LEARNED_READS = 3;

class Learner {
 public:
  explicit Learner(Instant started) : last_new_(started) {}
  // Counts one reading of `name` (exact text); true when it is the first.
  bool saw(const std::string& name, Instant now);
  // At least one name, each read at least LEARNED_READS times, and no new one
  // for QUIET_PERIOD.
  bool learned(Instant now) const;
  size_t names() const { return counts_.size(); }

 private:
  std::map<std::string, uint32_t> counts_;
  Instant last_new_;
};

// A tile's place as four numbers in twentieths of the frame (x, y, w, h, each
// rounded, halves away from zero): a tile that moves or resizes by less than a
// twentieth keeps its key. A side of 0 counts as 1.
struct TileKey {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  auto operator<=>(const TileKey&) const = default;
};
TileKey tile_key(const Rect& tile, size_t frame_width, size_t frame_height);

inline constexpr std::chrono::seconds READING_KEPT{30};

// The last reading of each tile (a name, or none), kept for 30 s.
class TileCache {
 public:
  // The reading of `key` if it is younger than READING_KEPT (whole seconds
  // elapsed at most 29); nothing when there is none or it is older.
  std::optional<std::optional<NameReading>> fresh(const TileKey& key, Instant now) const;
  void put(const TileKey& key, std::optional<NameReading> reading, Instant now);

 private:
  struct Entry {
    std::optional<NameReading> reading;
    Instant at;
  };
  std::map<TileKey, Entry> entries_;
};

// What watching one window cost in one period of the statistics line.
struct WatchStats {
  uint32_t frames = 0;
  uint32_t reads = 0;
  std::chrono::nanoseconds capture{0};
  std::chrono::nanoseconds detect{0};
  std::chrono::nanoseconds read{0};
};

// "[ScreenHints] {state}: {frames} frames (capture {c} ms, detect {d} ms),
// {reads} name reads ({r} ms), {load}% of one core": averages per frame and
// per read (one decimal), the load as the work's share of `period` (two
// decimals).
std::string stats_line(const std::string& state, const WatchStats& stats, std::chrono::nanoseconds period);

}  // namespace meeting_hints::track
