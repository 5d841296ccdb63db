// Running a program to its end: what it said and how it ended, its output
// capped, and its whole process group ended by the budget or a stop.
#include "common/run_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

common::RunOptions sh(const std::string& script) {
  common::RunOptions o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

TEST(RunProgram, ReportsHowItEndedAndWhatItSaid) {
  const struct {
    const char* script;
    bool exited;
    int code;
    int signal;
    const char* out;
    const char* err;
  } rows[] = {
      {"echo hi; echo oops >&2", true, 0, 0, "hi\n", "oops\n"},
      {"read x; echo \"[$x]\"; exit 4", true, 4, 0, "[]\n", ""},  // input is empty
      {"kill -TERM $$", false, -1, 15, "", ""},
  };
  for (const auto& row : rows) {
    auto ran = common::run_program(sh(row.script));
    ASSERT_TRUE(ran) << row.script;
    EXPECT_EQ(ran->exited, row.exited) << row.script;
    EXPECT_EQ(ran->code, row.code) << row.script;
    EXPECT_EQ(ran->signal, row.signal) << row.script;
    EXPECT_EQ(ran->out, row.out) << row.script;
    EXPECT_EQ(ran->err, row.err) << row.script;
    EXPECT_FALSE(ran->timed_out || ran->stopped) << row.script;
  }

  auto big = sh("head -c 300000 /dev/zero");
  big.max_output_bytes = 1000;
  auto capped = common::run_program(big);
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->succeeded());  // read to its end, not stalled on a full pipe
  EXPECT_EQ(capped->out.size(), 1000u);

  auto missing = common::run_program({.argv = {"/nonexistent/tool"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(RunProgram, TheBudgetAndAStopEndTheWholeGroup) {
  // A child that hands its pipe to a grandchild: the call must not wait for either.
  auto slow = sh("sleep 30 & echo started; wait");
  slow.budget = 200ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto ran = common::run_program(slow);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_FALSE(ran->succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  std::atomic<int> asked{0};
  auto stoppable = sh("sleep 30");
  stoppable.stop = [&] { return ++asked > 2; };
  auto stopped = common::run_program(stoppable);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->signal, 9);
}

TEST(RunProgram, LinesArriveOneByOneAndAStopIsSeenBetweenThem) {
  // Lines split across reads, a carriage return, a long line cut, a last line without a line feed.
  auto talk = sh("printf 'one\\r\\ntw'; sleep 0.1; printf 'o\\n'; head -c 20000 /dev/zero | tr '\\0' x; printf '\\nlast'; "
                 "echo warn >&2");
  talk.max_line_bytes = 10000;
  std::vector<std::string> seen;
  talk.on_line = [&](std::string_view line) {
    seen.emplace_back(line);
    return common::Next::Go;
  };
  auto ran = common::run_program(talk);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->succeeded());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "one");
  EXPECT_EQ(seen[1], "two");
  EXPECT_EQ(seen[2], std::string(10000, 'x'));
  EXPECT_EQ(seen[3], "last");
  EXPECT_EQ(ran->out, "");
  EXPECT_EQ(ran->err, "warn\n");

  // A program that never pauses between lines still stops at once; so does
  // one a line asks to end. Both are killed with everything they started.
  const auto t0 = std::chrono::steady_clock::now();
  int count = 0;
  auto chatty = sh("sleep 30 & while :; do echo line; done");
  chatty.on_line = [&](std::string_view) {
    ++count;
    return common::Next::Go;
  };
  chatty.stop = [&] { return count >= 1000; };
  auto stopped = common::run_program(chatty);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(count, 1000) << "nothing is handed over after the stop";
  auto refused = sh("sleep 30 & echo go; echo no; echo more; wait");
  seen.clear();
  refused.on_line = [&](std::string_view line) {
    seen.emplace_back(line);
    return line == "no" ? common::Next::Kill : common::Next::Go;
  };
  auto killed = common::run_program(refused);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->killed_by_line);
  EXPECT_EQ(killed->signal, 9);
  EXPECT_EQ(seen, (std::vector<std::string>{"go", "no"}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
