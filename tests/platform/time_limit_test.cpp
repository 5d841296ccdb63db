// Time limits and spans on the App's clock: a simulated clock moved by hand
// drives them, and real time still bounds a limit.
#include "platform/time_limit.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

struct LimitRow {
  const char* name;
  std::chrono::milliseconds budget;
  std::chrono::milliseconds advanced;  // on the App's clock
  bool passed;
  std::chrono::milliseconds left;  // when not passed: at most this, and within a second of it
};

TEST(TimeLimitTest, TheAppsClockMovedByHandDecides) {
  const LimitRow rows[] = {
      {"untouched", 60s, 0ms, false, 60s},
      {"partly run", 60s, 45s, false, 15s},
      {"exactly run", 60s, 60s, true, 0ms},
      {"overrun", 60s, 10min, true, 0ms},
      {"no budget at all", 0ms, 0ms, true, 0ms},
      {"a negative budget counts as none", -5s, 0ms, true, 0ms},
  };
  for (const auto& row : rows) {
    auto clock = std::make_shared<testkit::ManualClock>();
    const platform::TimeLimit limit(clock.get(), row.budget);
    clock->advance(row.advanced);
    EXPECT_TRUE(limit.bounded()) << row.name;
    EXPECT_EQ(limit.passed(), row.passed) << row.name;
    EXPECT_LE(limit.left(), row.left) << row.name;
    EXPECT_GT(limit.left() + 1s, row.left) << row.name;
    // A slice is never longer than what is left, nor than asked, and at least 1 ms.
    EXPECT_LE(limit.next_slice(), std::max(1ms, std::min(row.left, platform::TimeLimit::SLICE))) << row.name;
    EXPECT_GE(limit.next_slice(), 1ms) << row.name;
  }
}

TEST(TimeLimitTest, AnUnboundedLimitNeverPassesHoweverFarTheClockMoves) {
  auto clock = std::make_shared<testkit::ManualClock>();
  const auto limit = platform::TimeLimit::never(clock.get());
  clock->advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(limit.bounded());
  EXPECT_FALSE(limit.passed());
  EXPECT_EQ(limit.left(), std::chrono::milliseconds::max());
  EXPECT_EQ(limit.next_slice(20ms), 20ms);
}

TEST(TimeLimitTest, WithoutAClockRealTimeAloneBoundsIt) {
  const platform::TimeLimit limit(nullptr, 0ms);
  EXPECT_TRUE(limit.passed());
  const platform::TimeLimit later(nullptr, std::chrono::hours(1));
  EXPECT_FALSE(later.passed());
  EXPECT_GT(later.left(), 59min);
}

TEST(StopwatchTest, ASpanIsWhatTheAppsClockMoved) {
  auto clock = std::make_shared<testkit::ManualClock>();
  const platform::Stopwatch span(clock.get());
  EXPECT_EQ(span.elapsed_ms(), 0);
  clock->advance(1234ms);
  EXPECT_EQ(span.elapsed_ms(), 1234);
  EXPECT_EQ(platform::steady_now(clock.get()) - span.started(), 1234ms);
  EXPECT_EQ(platform::wall_now(clock.get()), clock->now());
}

}  // namespace
