/*
 * Exercises a store that keeps one cleanup report per session id until it is taken, and the
 * function that copies a report into a JSON usage record. The store tests share a fixture whose
 * store is built afresh for each test, so ids can repeat between tests. They record reports and
 * take them back to see which ones survive replacement, eviction and use from several threads.
 */
#include "text/cleanup_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace {

namespace style = text::dictation_style;
using style::CleanupReport;

CleanupReport outcome(std::string text) {
  CleanupReport r;
  r.outcome = std::move(text);
  return r;
}

class CleanupReports : public ::testing::Test {
 protected:
  style::CleanupReports reports_;
};

TEST_F(CleanupReports, RecordingTwiceKeepsOnlyTheSecond) {
  reports_.record(7, outcome("skipped"));
  reports_.record(7, outcome("succeeded"));
  EXPECT_EQ(reports_.take(7), outcome("succeeded"));
  EXPECT_EQ(reports_.take(7), std::nullopt);  // taken means gone
  EXPECT_EQ(reports_.take(8), std::nullopt);  // never recorded
}

TEST_F(CleanupReports, TheSeventeenthSessionPushesOutTheOldest) {
  // Ids 1 to 16 fill the store and 17 evicts only 1, so 2 to 17 must all still be there.
  for (std::uint64_t id = 1; id <= 17; ++id)
    reports_.record(id, outcome(std::to_string(id)));
  EXPECT_EQ(reports_.take(1), std::nullopt);
  for (std::uint64_t id = 2; id <= 17; ++id) {
    EXPECT_EQ(reports_.take(id), outcome(std::to_string(id))) << id;
  }
}

TEST_F(CleanupReports, ReRecordingMovesASessionToTheNewEnd) {
  // Sixteen ids fill the store without evicting, so the single later eviction shows which session
  // counts as oldest.
  for (std::uint64_t id = 1; id <= 16; ++id) reports_.record(id, outcome("first"));
  reports_.record(1, outcome("again"));  // 1 is now the newest
  reports_.record(99, outcome("new"));   // evicts 2, not 1
  EXPECT_EQ(reports_.take(1), outcome("again"));
  EXPECT_EQ(reports_.take(2), std::nullopt);
}

TEST_F(CleanupReports, OverlappingSessionsOnManyThreadsGetTheirOwnReports) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &mismatches] {
      for (int i = 0; i < kPerThread; ++i) {
        // The id ranges never overlap: thread 0 uses 0 to 499, thread 1 uses 500 to 999. A foreign
        // text can therefore only come from a mix-up.
        const auto id = static_cast<std::uint64_t>(t * kPerThread + i);
        reports_.record(id, outcome(std::to_string(id)));
        const auto got = reports_.take(id);
        // Other threads may push it out (16 slots), but never swap it.
        if (got && got->outcome != std::to_string(id)) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CleanupReports, UsageFieldsCarryWhatIsPresent) {
  CleanupReport translated = outcome("succeeded");
  translated.latency_ms = 812;
  translated.provider = "groq";
  translated.route = "fast";
  translated.target_language = "pt";
  nlohmann::json record = {{"session_id", 3}};
  style::add_usage_fields(translated, record);
  EXPECT_EQ(record, nlohmann::json::parse(R"({"session_id":3,"cleanup_outcome":"succeeded",
      "cleanup_provider":"groq","cleanup_route":"fast","cleanup_latency_ms":812,
      "translation_mode":true,"target_language":"pt"})"));

  // With no provider, route, latency or target language set, their keys and translation_mode must
  // be absent, not null.
  CleanupReport timed_out = outcome("failed_raw_fallback");
  timed_out.failure = "client_timeout_4000ms";
  nlohmann::json second = nlohmann::json::object();
  style::add_usage_fields(timed_out, second);
  EXPECT_EQ(
      second,
      nlohmann::json::parse(
          R"({"cleanup_outcome":"failed_raw_fallback","cleanup_failure":"client_timeout_4000ms"})"));
}

}  // namespace
