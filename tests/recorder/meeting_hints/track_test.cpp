// What the watcher keeps per window: the learner, tile keys, the tile cache and the
// statistics line.
#include <gtest/gtest.h>

#include <chrono>

#include "recorder/meeting_hints/track.h"

namespace {

using namespace std::chrono_literals;
using meeting_hints::NameReading;
using meeting_hints::track::Instant;
using meeting_hints::track::Learner;
using meeting_hints::track::TileKey;

// Checks the per-window bookkeeping on its own, with made-up instants and durations in place of a
// running watcher. The learner and the cache are handed the time with each call, so minutes pass
// without a wait. Instants are offsets from T0, whose value carries no meaning. Tile keys tie a
// reading to a place in the frame, and the statistics line is compared as a whole string.
const Instant T0{std::chrono::hours(5)};

// Two conditions must hold together. "ana" is first seen at 3 s, so the quiet time ends at 123 s,
// and its third reading comes at 7 s. saw() returns true just for a name it has not met.
TEST(Learner, LearnedWhenEveryNameWasReadThriceAndNoneCameFor120Seconds) {
  Learner learner(T0);
  EXPECT_FALSE(learner.learned(T0 + 1h)) << "nothing read";
  EXPECT_TRUE(learner.saw("Ana", T0 + 1s));
  EXPECT_FALSE(learner.saw("Ana", T0 + 2s));
  EXPECT_TRUE(learner.saw("ana", T0 + 3s)) << "names are compared exactly";
  for (auto at : {4s, 5s}) learner.saw("Ana", T0 + at);
  learner.saw("ana", T0 + 6s);
  EXPECT_FALSE(learner.learned(T0 + 500s)) << "\"ana\" was read twice";
  learner.saw("ana", T0 + 7s);
  EXPECT_EQ(learner.names(), 2u);
  EXPECT_FALSE(learner.learned(T0 + 3s + 119s));
  EXPECT_TRUE(learner.learned(T0 + 3s + 120s)) << "120 s after the last new name";
  EXPECT_TRUE(learner.saw("Cleo", T0 + 200s));
  // 321 s is past the 120 s of quiet, so the single reading of Cleo is what holds the state back.
  EXPECT_FALSE(learner.learned(T0 + 200s + 121s)) << "a new name needs its three readings";
}

// Each side is scaled by 20 over the frame's side: x = 640 of 1280 gives 10, and 180 of 720 gives
// 5. Values too large for the key stop at its maximum.
TEST(TileKey, TwentiethsOfTheFrameRoundedHalvesUp) {
  EXPECT_EQ(meeting_hints::track::tile_key({640, 360, 320, 180}, 1280, 720), (TileKey{10, 10, 5, 5}));
  // 32 / 1280 × 20 = 0.5 rounds away from zero; 31.9 stays below.
  EXPECT_EQ(meeting_hints::track::tile_key({32, 35.9f, 0, 0}, 1280, 720), (TileKey{1, 1, 0, 0}));
  EXPECT_EQ(meeting_hints::track::tile_key({31.9f, 17.9f, 0, 0}, 1280, 720), (TileKey{0, 0, 0, 0}));
  // A tile that moves by less than a twentieth keeps its key.
  EXPECT_EQ(meeting_hints::track::tile_key({100, 100, 400, 300}, 1280, 720),
            meeting_hints::track::tile_key({120, 110, 410, 305}, 1280, 720));
  // A frame side of 0 counts as 1; negatives are 0.
  EXPECT_EQ(meeting_hints::track::tile_key({3, -5, 1e30f, 0}, 0, 0), (TileKey{60, 0, 4294967295u, 0}));
}

// The outer optional says whether a reading is still held, the inner one whether that reading gave
// a name.
TEST(TileCache, AReadingStaysFreshFor29WholeSeconds) {
  meeting_hints::track::TileCache cache;
  const TileKey a{1, 2, 3, 4}, b{1, 2, 3, 5};
  EXPECT_FALSE(cache.fresh(a, T0));
  cache.put(a, NameReading{"Ana Ruiz", false}, T0);
  cache.put(b, std::nullopt, T0);
  EXPECT_EQ(cache.fresh(a, T0 + 29999ms), std::optional<std::optional<NameReading>>(NameReading{"Ana Ruiz", false}));
  const auto no_name = cache.fresh(b, T0 + 10s);
  ASSERT_TRUE(no_name) << "a reading of no name is kept too";
  EXPECT_FALSE(no_name->has_value());
  EXPECT_FALSE(cache.fresh(a, T0 + 30s));
  // Putting under the same key replaces the old reading and starts its age afresh.
  cache.put(a, NameReading{"Ben", false}, T0 + 30s);
  EXPECT_EQ(cache.fresh(a, T0 + 31s)->value().name, "Ben");
}

// 400 ms over 40 frames is 10.0 and 450 ms over 3 reads is 150.0. The three sums make 970 ms of 60
// s, or 1.62 %. With no frames or reads the averages print as 0.0.
TEST(StatsLine, AveragesPerFrameAndReadAndTheShareOfOneCore) {
  meeting_hints::track::WatchStats s;
  s.frames = 40;
  s.reads = 3;
  s.capture = 400ms;
  s.detect = 120ms;
  s.read = 450ms;
  EXPECT_EQ(meeting_hints::track::stats_line("learning", s, 60s),
            "[ScreenHints] learning: 40 frames (capture 10.0 ms, detect 3.0 ms), 3 name reads (150.0 ms), 1.62% of one core");
  EXPECT_EQ(meeting_hints::track::stats_line("learned", {}, 60s),
            "[ScreenHints] learned: 0 frames (capture 0.0 ms, detect 0.0 ms), 0 name reads (0.0 ms), 0.00% of one core");
}

}  // namespace
