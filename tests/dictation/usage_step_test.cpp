// The usage step after a delivery and the usage figures it reports.
#include "dictation/usage_step.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

namespace {

using account::account_gate::UsageFigures;

// The rate is words times 60000 over milliseconds, rounded to a whole number: 10 words in 7000 ms
// is 85.71, shown as 86. A duration of zero gives 0 instead of a division, and a rate too large
// for 64 bits stays at the largest value, as the last row shows. Seconds have one decimal, so 1 ms
// reads 0.0s.
TEST(UsageStatsTest, TheStatisticsLineAndThePayload) {
  struct Row {
    uint64_t words;
    uint64_t duration_ms;
    const char* text;
  };
  const Row rows[] = {
      {12, 0, "Last dictated WPM: 0 (12 words in 0.0s)"},
      {45, 30000, "Last dictated WPM: 90 (45 words in 30.0s)"},
      {10, 7000, "Last dictated WPM: 86 (10 words in 7.0s)"},   // 85.71
      {1, 120000, "Last dictated WPM: 1 (1 words in 120.0s)"},  // 0.5 rounds away from zero
      {7, 1300, "Last dictated WPM: 323 (7 words in 1.3s)"},
      {UINT64_MAX, 1, "Last dictated WPM: 18446744073709551615 (18446744073709551615 words in 0.0s)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(dictation::usage_stats_text({.words = row.words, .duration_ms = row.duration_ms}), row.text);
  }
  // Compared as text, so the order of the keys is fixed too. The schema version is not among the
  // values passed in; the function adds it.
  EXPECT_EQ(dictation::usage_payload_json({7, 1767225600000, 9, 4100, "Notes"}).dump(),
            R"({"session_id":7,"ts":1767225600000,"words":9,"duration_ms":4100,"app_name":"Notes","schema_version":2})");
}

// Every hook writes a line to one shared log, so a test checks which hooks ran and in what order.
// Background work is stored instead of run, which lets the test look at the log before and after
// it.
class UsageStepTest : public ::testing::Test {
 protected:
  dictation::UsageStepHooks hooks(bool accepted) {
    dictation::UsageStepHooks h;
    // The returned value stands for the answer to the record call, and the step chooses between
    // reporting and clearing by it.
    h.record = [this, accepted](const UsageFigures& f) {
      log("record " + std::to_string(f.session_id));
      return accepted;
    };
    h.report = [this](const UsageFigures& f) { log("report " + std::to_string(f.session_id)); };
    h.clear_session_usage = [this] { log("clear"); };
    h.mark = [this](std::string_view name) { log("mark " + std::string(name)); };
    h.field = [this](std::string_view name, std::string_view value) {
      log("field " + std::string(name) + "=" + std::string(value));
    };
    h.defer = [this] { log("defer"); };
    h.finish = [this] { log("finish"); };
    h.dev_log = [this](std::string_view tag, std::string_view message) {
      log("[" + std::string(tag) + "] " + std::string(message));
    };
    h.run_in_background = [this](std::function<void()> work) {
      log("background");
      background_ = std::move(work);
    };
    return h;
  }
  void log(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(std::move(line));
  }
  // The log with the elapsed milliseconds of the dev-log line taken out.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    // Turns "in 12ms" into "in Nms", since the time taken differs from run to run.
    for (const auto& l : log_) out.push_back(std::regex_replace(l, std::regex(R"(in \d+ms)"), "in Nms"));
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> log_;
  std::function<void()> background_;
};

TEST_F(UsageStepTest, ACloudSessionIsReportedOnlyWhenItsRecordWasAccepted) {
  struct Row {
    const char* name;
    bool accepted;
    dictation::UsageAfter after;
    std::vector<std::string> want;
  };
  // Both rows record first and finish last. Acceptance decides between "report" and "clear", while
  // the kind of delivery decides the tag and wording of the log line.
  const std::vector<Row> rows = {
      {"accepted after a paste", true, dictation::UsageAfter::Paste,
       {"mark usage_record_start", "record 3", "mark usage_record_complete", "field usage_accepted=true",
        "[Stats] Usage recording completed in Nms (accepted=true).", "report 3", "finish"}},
      {"refused after an answer", false, dictation::UsageAfter::Answer,
       {"mark usage_record_start", "record 3", "mark usage_record_complete", "field usage_accepted=false",
        "[CommandMode] Answer usage recording completed in Nms (accepted=false)", "clear", "finish"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    dictation::run_usage_step({.session_id = 3}, /*on_device=*/false, row.after, hooks(row.accepted));
    // Nothing is delivered on the caller's thread.
    EXPECT_EQ(seen(), (std::vector<std::string>{"defer", "background"}));
    // Calling an empty std::function would throw, so the test stops here if no work was handed
    // over.
    ASSERT_TRUE(background_);
    // Emptied again so that the expected list covers the background part alone.
    log_.clear();
    background_();
    EXPECT_EQ(seen(), row.want);
  }
  // On the device: reported at once, no record.
  log_.clear();
  // The hooks would refuse a record, yet the report still goes out, because the record hook is not
  // called here. There is no background work either, and so no "defer" or "finish".
  dictation::run_usage_step({.session_id = 4}, /*on_device=*/true, dictation::UsageAfter::Paste, hooks(false));
  EXPECT_EQ(seen(), std::vector<std::string>{"report 4"});
}

}  // namespace
