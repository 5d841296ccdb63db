// The part of the dictation timing record the overlay's marks reach.
#include "dictation/dictation_timing.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace timing = dictation::dictation_timing;

class DictationTimingTest : public ::testing::Test {
 protected:
  timing::Records records_;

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

TEST_F(DictationTimingTest, MarksGoToTheirOwnOpenRecordOnceEach) {
  records_.begin(7);
  EXPECT_EQ(records_.current_session(), 7u);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  records_.mark_dynamic(7, "UI_Rendered");
  records_.mark_dynamic(7, "ui rendered");  // same name: the first time wins
  records_.mark_dynamic(7, "!!!");
  records_.mark_dynamic(8, "ui_rendered");  // no such record
  auto marks = records_.marks_of(7);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (std::pair<std::string, uint64_t>{"hotkey_received", 0}));
  EXPECT_EQ(marks[1].first, "ui_rendered");
  EXPECT_GE(marks[1].second, 15u);
  EXPECT_TRUE(records_.marks_of(8).empty());

  for (int i = 0; i < 120; ++i) records_.mark(7, "m" + std::to_string(i));
  EXPECT_EQ(records_.marks_of(7).size(), 96u);  // a record holds at most 96 marks
}

TEST_F(DictationTimingTest, FinishingClosesTheRecordAndOnlyTheNewestResetsTheCurrentSession) {
  records_.begin(1);
  records_.begin(2);
  records_.finish(1);  // an older record: the current session stays 2
  EXPECT_EQ(records_.current_session(), 2u);
  EXPECT_TRUE(names(1).empty());
  records_.finish(2);
  EXPECT_EQ(records_.current_session(), 0u);
  records_.mark_dynamic(2, "ui_rendered");
  EXPECT_TRUE(names(2).empty());

  for (uint64_t id = 10; id <= 14; ++id) records_.begin(id);  // a fifth record drops the oldest
  EXPECT_TRUE(names(10).empty());
  for (uint64_t id = 11; id <= 14; ++id) EXPECT_EQ(names(id), std::vector<std::string>{"hotkey_received"});
}

}  // namespace
