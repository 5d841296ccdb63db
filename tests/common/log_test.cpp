/*
 * Checks that log timestamps are local wall-clock time with milliseconds, and that they follow a
 * change of TZ while the program runs.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono;

// Builds a local time point from calendar fields in the zone set by TZ.
system_clock::time_point local_time(int h, int m, int s, microseconds frac) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 15;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // -1 leaves it to mktime() to work out whether daylight saving applies in the current zone.
  t.tm_isdst = -1;
  return system_clock::from_time_t(mktime(&t)) + frac;
}

// Puts TZ back after each test, so a zone set here does not leak into others. had_ tells a
// variable that was unset from one set to an empty string.
class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimestampTest, PadsAndCutsMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Row { int h, m, s; microseconds frac; const char* want; };
  const Row rows[] = {
      {9, 5, 3, milliseconds(7), "09:05:03.007"},
      {23, 59, 59, microseconds(999600), "23:59:59.999"},  // cut, not rounded
      {0, 0, 0, microseconds(0), "00:00:00.000"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(common::format_timestamp(local_time(r.h, r.m, r.s, r.frac)), r.want);
  }
}

TEST_F(TimestampTest, FollowsAZoneChangeAtTheNextCall) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto when = local_time(12, 0, 0, milliseconds(0));
  EXPECT_EQ(common::format_timestamp(when), "12:00:00.000");
  // No tzset() follows here on purpose: the formatter has to notice the new zone by itself.
  setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  EXPECT_EQ(common::format_timestamp(when), "14:00:00.000");
}

}  // namespace
