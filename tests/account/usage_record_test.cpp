// The usage record's form (keys, order, time stamps, cleanup metadata) and the
// judging of the backend's replies.
#include "account/usage_record.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
namespace gate = account::account_gate;
using text::dictation_style::CleanupReport;

// Stamps are milliseconds since 1970 in UTC. A whole second has no fraction, and any other stamp
// has exactly three digits: 1767225600120 ends in .120, not .12, and 1767225600001 keeps its
// leading zeros as .001.
TEST(UsageRecordTest, OccurredAtIsUtcWithAFractionOnlyWhenNeeded) {
  struct Row {
    // Signed, so that times before 1970 can be given: -1 is the last millisecond of 1969, which
    // needs rounding down to the second, not towards zero.
    int64_t ts;
    // Nothing when the year would not fit four digits. 253402300799999 is the last stamp accepted,
    // and one millisecond more gives no text.
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1767225600000, "2026-01-01T00:00:00+00:00"},
      {1767225600120, "2026-01-01T00:00:00.120+00:00"},
      {1767225600001, "2026-01-01T00:00:00.001+00:00"},
      {951868799999, "2000-02-29T23:59:59.999+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {253402300799999, "9999-12-31T23:59:59.999+00:00"},
      {253402300800000, std::nullopt},  // year 10000
      {-62167219200001, std::nullopt},  // before year 0
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ts);
    EXPECT_EQ(gate::format_occurred_at(row.ts), row.want);
  }
}

// Fraction digits come in groups of three, as few groups as lose nothing: 120 ms gives .120,
// 120001 µs gives .120001 and 120000001 ns gives all nine digits.
TEST(UsageRecordTest, ThePreciseFormShowsAsManyFractionDigitsAsItNeeds) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1767225600));
  struct Row {
    // The nanosecond rows need a system clock that ticks in nanoseconds, since chrono converts
    // implicitly only where nothing can be lost.
    system_clock::duration past;
    const char* want;
  };
  const Row rows[] = {
      {nanoseconds(0), "2026-01-01T00:00:00+00:00"},
      {milliseconds(120), "2026-01-01T00:00:00.120+00:00"},
      {microseconds(120001), "2026-01-01T00:00:00.120001+00:00"},
      {nanoseconds(120000001), "2026-01-01T00:00:00.120000001+00:00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gate::format_rfc3339_precise(base + row.past), row.want);
  }
}

TEST(UsageRecordTest, TheRecordIsSortedAndCarriesTheCleanupReportWhenThereIsOne) {
  // The one stamp must show up twice in the record: raw in client_event_id, after the session id,
  // and formatted in occurred_at.
  const gate::UsageFigures figures{.session_id = 42, .ts = 1767225600120, .words = 9, .duration_ms = 4100,
                                   .app_name = "Notes"};
  CleanupReport plain{.latency_ms = 310, .outcome = "succeeded", .provider = "groq", .route = "Cloudflare"};
  // Setting target_language is the only change, yet it adds two metadata keys, target_language and
  // translation_mode.
  CleanupReport translated = plain;
  translated.target_language = "de";
  // Latency, provider and route are left unset here, and the expected metadata has no keys for
  // them, not even null ones.
  CleanupReport failed{.outcome = "failed_raw_fallback", .failure = "client_timeout_2500ms",
                       .fallback_provider = "openai"};
  struct Row {
    const char* name;
    std::optional<CleanupReport> report;
    const char* metadata;
  };
  const Row rows[] = {
      {"no report", std::nullopt, R"({"schema_version":2,"session_id":42,"source":"sorvane-desktop"})"},
      {"a report without a target language", plain,
       R"({"cleanup_latency_ms":310,"cleanup_outcome":"succeeded","cleanup_provider":"groq","cleanup_route":"Cloudflare",)"
       R"("schema_version":2,"session_id":42,"source":"sorvane-desktop"})"},
      {"a translation", translated,
       R"({"cleanup_latency_ms":310,"cleanup_outcome":"succeeded","cleanup_provider":"groq","cleanup_route":"Cloudflare",)"
       R"("schema_version":2,"session_id":42,"source":"sorvane-desktop","target_language":"de","translation_mode":true})"},
      {"a failure with a fallback", failed,
       R"({"cleanup_failure":"client_timeout_2500ms","cleanup_fallback_provider":"openai",)"
       R"("cleanup_outcome":"failed_raw_fallback","schema_version":2,"session_id":42,"source":"sorvane-desktop"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const json record = gate::build_usage_record(figures, row.report);
    // Comparing the whole text rather than the parsed value also catches a changed key order and
    // any additional key.
    EXPECT_EQ(record.dump(), std::string(R"({"app_name":"Notes","client_event_id":"desktop-42-1767225600120",)") +
                                 R"("duration_ms":4100,"metadata":)" + row.metadata +
                                 R"(,"occurred_at":"2026-01-01T00:00:00.120+00:00","platform":"macos","words":9})");
  }
  // A stamp beyond the calendar gives the time of building instead.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225601));
  // Half of UINT64_MAX still fits a signed 64-bit integer but lies far past year 9999, so
  // occurred_at comes from the passed clock, one second into 2026. The event id keeps the raw
  // stamp.
  const json late = gate::build_usage_record({.session_id = 1, .ts = UINT64_MAX / 2}, std::nullopt, now);
  EXPECT_EQ(late["occurred_at"], "2026-01-01T00:00:01+00:00");
  EXPECT_EQ(late["client_event_id"], "desktop-1-" + std::to_string(UINT64_MAX / 2));
  EXPECT_EQ(late["app_name"], "");
}

// Only the first result counts, and only the exact words "accepted" and "duplicate" pass. An empty
// result list is a refusal, whereas a missing status or a repeated key makes the reply
// undecodable.
TEST(UsageRecordTest, RepliesAreJudgedByTheirFirstResultOrTheirAcceptedFlag) {
  struct Row {
    const char* body;
    bool batch;                           // the batch endpoint's reply, else the function's
    std::optional<bool> accepted;         // nothing: undecodable
    std::optional<std::string> reason;
  };
  const Row rows[] = {
      {R"({"results":[{"status":"accepted"}]})", true, true, std::nullopt},
      {R"({"results":[{"status":"duplicate"}]})", true, true, std::nullopt},
      {R"({"results":[{"status":"Accepted"}]})", true, false, std::nullopt},
      {R"({"results":[]})", true, false, std::nullopt},
      {R"({"results":[{"status":"rejected","reason":"x"},{"status":"accepted"}]})", true, false, "x"},
      {R"({"results":[{"status":"rejected","reason":null}],"extra":1})", true, false, std::nullopt},
      {R"({"route":"maker"})", true, std::nullopt, std::nullopt},
      {R"({"results":[{"reason":"x"}]})", true, std::nullopt, std::nullopt},
      {R"({"results":[{"status":"accepted","status":"accepted"}]})", true, std::nullopt, std::nullopt},
      {R"({"results":{}})", true, std::nullopt, std::nullopt},
      {"<html>", true, std::nullopt, std::nullopt},
      {R"({"accepted":true})", false, true, std::nullopt},
      {R"({"accepted":false})", false, false, std::nullopt},
      {R"({"accepted":false,"reason":"quota"})", false, false, "quota"},
      {R"({"reason":"x"})", false, std::nullopt, std::nullopt},
      {R"({"accepted":"yes"})", false, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto judged = row.batch ? gate::read_usage_batch_reply(row.body) : gate::read_record_usage_reply(row.body);
    // An undecodable reply yields an error and no judgement, so the row ends before judged is
    // dereferenced.
    if (!row.accepted) {
      EXPECT_FALSE(judged.ok());
      continue;
    }
    // ASSERT leaves the whole test, so rows after a failing one are not run.
    ASSERT_TRUE(judged.ok()) << judged.error().message;
    EXPECT_EQ(judged->accepted, *row.accepted);
    EXPECT_EQ(judged->reason, row.reason);
  }
}

}  // namespace
