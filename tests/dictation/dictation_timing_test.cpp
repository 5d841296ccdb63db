// The dictation timing record: marks, fields, deferred finishes, eviction
// and the summary line, on a clock the tests move by hand.
#include "dictation/dictation_timing.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "support/manual_clock.h"

namespace {

namespace timing = dictation::dictation_timing;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so a test starts with no open record and no
// earlier close. The warm=false checks rely on that.
class DictationTimingTest : public ::testing::Test {
 protected:
  // Must stay above records_: members are initialised in declaration order, and records_ takes
  // this pointer when it is built.
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  timing::Records records_{clock_};

  // Drops the times and keeps the order of marks_of. A session without a record gives an empty
  // list, which is how the eviction test sees that session 10 is gone.
  std::vector<std::string> names(uint64_t session) {
    std::vector<std::string> out;
    for (const auto& [name, ms] : records_.marks_of(session)) out.push_back(name);
    return out;
  }
};

TEST_F(DictationTimingTest, NamesFromPagesAreNormalisedOrIgnored) {
  struct Row {
    std::string input;
    std::string want;  // "" marks nothing
  };
  // Letters are lowered, every other character but a digit becomes one "_", and the ends are
  // trimmed: "  UI Rendered! " gives "ui_rendered". Inner runs are not collapsed, so "é" and the
  // space after it leave two. In a new row, split the literal if a hex escape is followed by a
  // letter from a to f or a digit, or the escape swallows it.
  const std::vector<Row> rows = {
      {"  UI Rendered! ", "ui_rendered"},
      {"ui_show_received", "ui_show_received"},
      {"___", ""},
      {"   \t ", ""},
      {"", ""},
      {std::string(60, 'Q'), std::string(48, 'q')},
      {"\xC3\xA9tape", "tape"},                        // "étape": the accented letter becomes "_", then trimmed
      {"caf\xC3\xA9 ready", "caf__ready"},             // inside, it stays one "_"
      {"\xE2\x80\x83paint\xE2\x80\x83", "paint"},      // em spaces are blanks too
      {"frame-2.done", "frame_2_done"},
      {std::string(47, 'a') + "-b", std::string(47, 'a')},  // cut at 48 characters, then the trailing "_" goes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(timing::normalize_mark_name(row.input), row.want);
  }
}

TEST_F(DictationTimingTest, FieldValuesKeepOnlyTheirSafeCharacters) {
  struct Row {
    std::string input;
    std::string want;
  };
  // Unlike mark names, values keep their case and are not trimmed, and the limit is 64 characters
  // instead of 48. Spaces, "=" and line breaks turn into "_" and an empty value becomes "_", so a
  // value cannot split the space-separated name=value pairs of the summary line.
  const std::vector<Row> rows = {
      {"paste text", "paste_text"},
      {"", "_"},
      {"Aa0-./:_", "Aa0-./:_"},
      {"caf\xC3\xA9", "caf_"},  // one character, one "_"
      {std::string(70, 'x'), std::string(64, 'x')},
      {"a=b c\nd", "a_b_c_d"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(timing::normalize_field_value(row.input), row.want);
  }
}

TEST_F(DictationTimingTest, MarksAndFieldsKeepTheirOrderLimitsAndFirstOrLastValue) {
  records_.begin(7);
  EXPECT_EQ(records_.current_session(), 7u);
  clock_->advance(15ms);
  records_.mark_dynamic(7, "UI_Rendered");
  clock_->advance(5ms);
  records_.mark_dynamic(7, "ui rendered");  // same name: the first time wins
  records_.mark(7, "ws_connected");
  records_.mark_dynamic(8, "ui_rendered");  // no such record
  EXPECT_EQ(records_.marks_of(7), (std::vector<std::pair<std::string, uint64_t>>{
                                      {"hotkey_received", 0}, {"ui_rendered", 15}, {"ws_connected", 20}}));
  EXPECT_TRUE(records_.marks_of(8).empty());

  // Three marks exist already, so m0 to m92 fill the 96 places and m93 to m119 are ignored. The
  // marks already kept are not pushed out.
  for (int i = 0; i < 120; ++i) records_.mark_dynamic(7, "m" + std::to_string(i));
  EXPECT_EQ(records_.marks_of(7).size(), timing::MAX_MARKS);  // the 97th distinct mark is dropped

  records_.set_field(7, "outcome", "error");
  records_.set_field(7, "delivery", "paste_text");
  records_.set_field(7, "outcome", "ok");  // replaced in place
  auto fields = records_.fields_of(7);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"outcome", "ok"}));
  // With outcome and delivery in place, f0 to f29 reach the limit of 32 and f30 to f39 are
  // dropped.
  for (int i = 0; i < 40; ++i) records_.set_field(7, "f" + std::to_string(i), "v");
  EXPECT_EQ(records_.fields_of(7).size(), timing::MAX_FIELDS);  // the 33rd distinct field is dropped
}

TEST_F(DictationTimingTest, TheSummaryLineHasItsExactForm) {
  records_.begin(3);
  // Time moves only through advance, so the second mark lands at 212 and the total is 212 + 100 =
  // 312. begin ran before any advance, so start_wall_ms in the pattern is the manual clock's own
  // starting wall time.
  clock_->advance(212ms);
  records_.mark(3, "ws_connected");
  clock_->advance(100ms);
  auto line = records_.finish(3);
  ASSERT_TRUE(line);
  // A pattern is needed because corr differs from record to record. The two raw strings join into
  // one expression, and the part after total_ms is compared exactly below.
  const std::regex head(R"(\[DictationTiming\] session=3 corr=[0-9a-f]{16} platform=macos warm=false )"
                        R"(start_wall_ms=1767225600000 total_ms=312 )");
  ASSERT_TRUE(std::regex_search(*line, head)) << *line;
  // Fields come before marks, each group in the order it was set. No outcome was given here, so
  // the line supplies outcome=unknown; the second record sets its own and gets no extra one.
  EXPECT_EQ(line->substr(line->find("total_ms=312 ")),
            "total_ms=312 outcome=unknown hotkey_received_ms=0 ws_connected_ms=212");

  records_.begin(4);
  records_.set_field(4, "delivery", "paste_text");
  records_.set_field(4, "outcome", "ok");
  line = records_.finish(4);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->substr(line->find("total_ms=")), "total_ms=0 delivery=paste_text outcome=ok hotkey_received_ms=0");
}

TEST_F(DictationTimingTest, DeferredFinishesCloseTheRecordAtTheLastOne) {
  struct Row {
    int defers;
    int finishes_until_closed;
  };
  // Every defer asks for one more finish. With three defers, finishes one to three return nothing
  // and the fourth returns the line. Session id 1 can be used again in the next row because its
  // record has been closed by then.
  for (const Row row : {Row{0, 1}, Row{1, 2}, Row{3, 4}}) {
    SCOPED_TRACE(row.defers);
    records_.begin(1);
    for (int i = 0; i < row.defers; ++i) records_.defer(1);
    for (int i = 1; i < row.finishes_until_closed; ++i) EXPECT_FALSE(records_.finish(1));
    EXPECT_TRUE(records_.finish(1));
    EXPECT_FALSE(records_.finish(1));  // no record any more: nothing happens
    // With no record open, the current session reads as 0.
    EXPECT_EQ(records_.current_session(), 0u);
  }
}

TEST_F(DictationTimingTest, AFifthRecordEvictsTheOldestAsAbandoned) {
  // Four records fit, so these calls have no evicted summary lines to return. The fifth begin
  // below has to close session 10 to make room.
  for (uint64_t id = 10; id <= 13; ++id) EXPECT_TRUE(records_.begin(id).empty());
  records_.set_field(10, "outcome", "ok");
  auto evicted = records_.begin(14);
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_NE(evicted[0].find("session=10 "), std::string::npos);
  EXPECT_NE(evicted[0].find(" outcome=abandoned "), std::string::npos) << evicted[0];  // replaced, kept in place
  EXPECT_EQ(evicted[0].find("outcome=ok"), std::string::npos);
  EXPECT_EQ(records_.open_count(), 4u);
  EXPECT_TRUE(names(10).empty());
  for (uint64_t id = 11; id <= 14; ++id) EXPECT_EQ(names(id), std::vector<std::string>{"hotkey_received"});

  // Finishing an older record leaves the newest current.
  records_.finish(12);
  // Session 14 was begun last, so closing 12 does not move the current session.
  EXPECT_EQ(records_.current_session(), 14u);
}

TEST_F(DictationTimingTest, ARecordIsWarmWithinFiveMinutesOfTheLastClose) {
  struct Row {
    std::chrono::milliseconds gap;
    bool warm;
  };
  EXPECT_TRUE(records_.begin(1).empty());
  auto first = records_.finish(1);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(" warm=false "), std::string::npos);  // the first after start
  uint64_t id = 2;
  // The gap runs from the finish of the previous row, as nothing else moves the clock. Exactly
  // 300000 ms still counts as warm and one millisecond more does not. The cold record's own close
  // then makes the last row warm again, so the order of the rows matters.
  for (const Row row : {Row{300000ms, true}, Row{300001ms, false}, Row{0ms, true}}) {
    SCOPED_TRACE(row.gap.count());
    clock_->advance(row.gap);
    records_.begin(id);
    auto line = records_.finish(id++);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(row.warm ? " warm=true " : " warm=false "), std::string::npos) << *line;
  }
}

TEST_F(DictationTimingTest, CorrelationIdsDifferBetweenRecords) {
  std::set<std::string> seen;
  std::regex corr(R"( corr=([0-9a-f]{16}) )");
  for (uint64_t id = 1; id <= 50; ++id) {
    records_.begin(id);
    auto line = records_.finish(id);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, corr));
    // m points into *line, so the id is copied into the set before line goes out of scope.
    seen.insert(m[1]);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The hash depends on every input byte and on the key.
  EXPECT_NE(timing::siphash13(1, 2, "abcdefgh12345678"), timing::siphash13(1, 2, "abcdefgh12345679"));
  // The first two arguments are the key; changing one of them alone must change the hash of the
  // same text.
  EXPECT_NE(timing::siphash13(1, 2, "abc"), timing::siphash13(1, 3, "abc"));
  EXPECT_EQ(timing::siphash13(5, 6, "same"), timing::siphash13(5, 6, "same"));
}

TEST_F(DictationTimingTest, TheAudioCallbackNeverWaitsForTheLock) {
  records_.begin(1);
  std::atomic<bool> stop{false};
  // The callback yields while with_session is still running, which stretches the time the records
  // are held and makes collisions with the marks below likely.
  std::thread busy([&] {
    while (!stop.load()) records_.with_session(1, [](timing::Record&) { std::this_thread::yield(); });
  });
  // Whatever the other thread does, a non-blocking mark returns; it may or may not land.
  for (int i = 0; i < 10000; ++i) records_.mark_nonblocking(1, "first_frame_captured");
  // The thread must be stopped and joined before the last mark, or that mark could be dropped as
  // well. Destroying a thread that is still joinable would also end the process.
  stop.store(true);
  busy.join();
  records_.mark_nonblocking(1, "first_frame_queued_for_asr");  // uncontended: it lands
  auto got = names(1);
  // Marks keep their order, so the newest is at the back whether or not any first_frame_captured
  // mark landed.
  EXPECT_EQ(got.back(), "first_frame_queued_for_asr");
}

}  // namespace
