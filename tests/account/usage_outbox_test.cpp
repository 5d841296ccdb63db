// The usage outbox file: how it is read, capped, rewritten and drained, with
// deliveries played by the test (the network side is usage_delivery_test).
#include "account/usage_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/captured_stdout.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = account::account_gate::UsageDelivery::Kind;

// Puts exact text in an outbox file, runs enqueue or drain on it, and compares the file, the log
// lines and the records handed to the delivery. Most records are numbered by their words field,
// which ties the pieces together: line gives a record's text, scripted picks its answer by number,
// and delivered_words reads the numbers back in order. Later tests cover the time budget, a file
// that can't be read, many threads at once and a missing data folder.
json record(int n) { return {{"client_event_id", "desktop-" + std::to_string(n) + "-1000"}, {"words", n}}; }
std::string line(int n) { return record(n).dump(); }

// Binary mode keeps line ends as they are on disk, so a CRLF left in by a rewrite would show in
// the comparison.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UsageOutboxTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "data" / "usage_outbox.jsonl"; }
  void write(const std::string& text) { testkit::write_file(file(), text); }

  // A delivery that answers each record by its "words" from `script`
  // (Replied when not listed), and records what it was given.
  account::UsageOutbox::Deliver scripted(std::map<int, Kind> script) {
    // The script is captured by value because the returned function outlives the parameter.
    return [this, script](const json& r, std::chrono::milliseconds) {
      delivered_.push_back(r);
      account::account_gate::UsageDelivery d;
      const int n = r.is_object() && r.contains("words") ? r["words"].get<int>() : -1;
      auto it = script.find(n);
      d.kind = it == script.end() ? Kind::Replied : it->second;
      d.status = d.kind == Kind::Refused ? 422 : (d.kind == Kind::Transport ? 503 : 200);
      return d;
    };
  }
  std::vector<int> delivered_words() const {
    std::vector<int> out;
    for (const auto& r : delivered_) out.push_back(r.value("words", -1));
    return out;
  }

  testkit::TempDir dir_;
  account::UsageOutbox outbox_{[this] { return std::optional(file()); }};
  std::vector<json> delivered_;
};

TEST_F(UsageOutboxTest, EnqueueAppendsAndKeepsTheNewest500) {
  auto lines_of = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += line(i) + "\n";
    return text;
  };
  struct Row {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::string after;
  };
  const Row rows[] = {
      {"no file", std::nullopt, line(9000) + "\n"},
      {"499 lines", lines_of(1, 499), lines_of(1, 499) + line(9000) + "\n"},
      {"500 lines", lines_of(1, 500), lines_of(2, 500) + line(9000) + "\n"},
      {"520 lines", lines_of(1, 520), lines_of(22, 520) + line(9000) + "\n"},
      {"CRLF ends and blank lines", line(1) + "\r\n\r\n  \t\n" + line(2) + "\r\n",
       line(1) + "\n" + line(2) + "\n" + line(9000) + "\n"},
      {"a last line without its end", line(1) + "\n" + line(2), lines_of(1, 2) + line(9000) + "\n"},
      {"leading spaces and a line that is not JSON", "  " + line(1) + "\nnot json\n",
       "  " + line(1) + "\nnot json\n" + line(9000) + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file());
    if (row.before) write(*row.before);
    shelltest::CapturedStdout out;
    outbox_.enqueue(record(9000));
    EXPECT_EQ(read_all(file()), row.after);
    EXPECT_EQ(out.lines_starting("[UsageOutbox] "),
              std::vector<std::string>{"[UsageOutbox] queued client_event_id=desktop-9000-1000"});
  }
  // A record without a text id is queued all the same.
  shelltest::CapturedStdout out;
  outbox_.enqueue(json{{"client_event_id", 7}});
  EXPECT_EQ(out.lines_starting("[UsageOutbox] "), std::vector<std::string>{"[UsageOutbox] queued client_event_id=-"});
}

// Transport stops the drain and keeps that record and those after it. Refused drops the record and
// goes on, without counting it as sent. Of five records, a failure at the third gives sent=2
// remaining=3, and a refusal of the first gives sent=4 remaining=0. A file of blank lines is left
// alone with no log line, while a file of invalid lines is removed and logged.
TEST_F(UsageOutboxTest, DrainSendsInOrderUntilTheFirstRecordToRetry) {
  struct Row {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    std::map<int, Kind> script;
    std::vector<int> delivered;
    std::optional<std::string> after;  // nothing: the file is gone
    std::optional<std::string> log;    // nothing: no drain line
  };
  const std::string five = line(1) + "\n" + line(2) + "\n" + line(3) + "\n" + line(4) + "\n" + line(5) + "\n";
  const Row rows[] = {
      {"no file", std::nullopt, {}, {}, std::nullopt, std::nullopt},
      {"blank lines only", "\n  \r\n\n", {}, {}, "\n  \r\n\n", std::nullopt},
      {"every line invalid", "{\n[1,\nnope\n", {}, {}, std::nullopt, "drained sent=0 remaining=0"},
      {"all delivered", five, {}, {1, 2, 3, 4, 5}, std::nullopt, "drained sent=5 remaining=0"},
      {"the third fails in transport", five, {{3, Kind::Transport}}, {1, 2, 3},
       line(3) + "\n" + line(4) + "\n" + line(5) + "\n", "drained sent=2 remaining=3"},
      {"a refusal for good at the head is dropped", five, {{1, Kind::Refused}}, {1, 2, 3, 4, 5}, std::nullopt,
       "drained sent=4 remaining=0"},
      {"CRLF, blank and invalid lines, spaces re-serialised",
       "  {\"words\" : 1}\r\n\r\nnot json\r\n" + line(2) + "\r\n", {{2, Kind::Transport}}, {1, 2},
       line(2) + "\n", "drained sent=1 remaining=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(file());
    if (row.file) write(*row.file);
    delivered_.clear();
    shelltest::CapturedStdout out;
    testkit::CapturedStderr err;
    outbox_.drain(scripted(row.script));
    EXPECT_EQ(delivered_words(), row.delivered);
    EXPECT_EQ(std::filesystem::exists(file()), row.after.has_value());
    if (row.after) {
      EXPECT_EQ(read_all(file()), *row.after);
    }
    const auto lines = out.lines_starting("[UsageOutbox] ");
    if (row.log) {
      EXPECT_EQ(lines, std::vector<std::string>{"[UsageOutbox] " + *row.log});
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Looks at the lowest-numbered entry of the script, and the text searched for names record 1,
    // so a new row that refuses a different record needs this check changed too.
    const bool refused = !row.script.empty() && row.script.begin()->second == Kind::Refused;
    EXPECT_EQ(err.text().find("[UsageOutbox] dropped client_event_id=desktop-1-1000 status=422") != std::string::npos,
              refused);
  }
}

// A delivery that overruns the budget still counts: the first takes at least 60 ms of the 50 ms
// allowed, so record 1 is sent and gone, and the drain stops before record 2.
TEST_F(UsageOutboxTest, ADrainOutOfTimeKeepsWhatItCouldNotSend) {
  write(line(1) + "\n" + line(2) + "\n" + line(3) + "\n");
  std::vector<std::chrono::milliseconds> rooms;
  auto slow = [&](const json& r, std::chrono::milliseconds room) {
    rooms.push_back(room);
    delivered_.push_back(r);
    // The first delivery uses up the drain's whole budget.
    std::this_thread::sleep_for(60ms);
    return account::account_gate::UsageDelivery{.kind = Kind::Replied};
  };
  auto drained = outbox_.drain(slow, 50ms);
  EXPECT_EQ(delivered_words(), std::vector<int>{1});
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_LE(rooms[0], 50ms);
  EXPECT_EQ(drained.sent, 1u);
  EXPECT_EQ(drained.remaining, 2u);
  EXPECT_EQ(read_all(file()), line(2) + "\n" + line(3) + "\n");
}

// The same overrun without real waiting: the delivery moves the clock 6 s against a budget of 5 s,
// so the drain stops after one record.
TEST_F(UsageOutboxTest, TheDrainBudgetAndTheAsideNameRunOnTheAppsClock) {
  auto clock = std::make_shared<testkit::ManualClock>();
  account::UsageOutbox outbox([this] { return std::optional(file()); }, clock);
  write(line(1) + "\n" + line(2) + "\n" + line(3) + "\n");
  std::vector<std::chrono::milliseconds> rooms;
  auto slow = [&](const json& r, std::chrono::milliseconds room) {
    rooms.push_back(room);
    delivered_.push_back(r);
    clock->advance(6s);  // the delivery takes longer than the drain's budget, on the App's clock
    return account::account_gate::UsageDelivery{.kind = Kind::Replied};
  };
  auto drained = outbox.drain(slow, 5s);
  EXPECT_EQ(delivered_words(), std::vector<int>{1});
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_GT(rooms[0], 4s);
  EXPECT_EQ(drained.remaining, 2u);
  EXPECT_EQ(read_all(file()), line(2) + "\n" + line(3) + "\n");

  // An unreadable outbox is set aside under the App's time.
  write("\xff\n");
  testkit::CapturedStderr err;
  outbox.enqueue(record(4));
  // The name ends in the clock's time in milliseconds. Reading it after the enqueue gives the same
  // number, because this clock stands still until it is advanced.
  const auto aside = file().string() + ".unreadable-" +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count());
  EXPECT_TRUE(std::filesystem::exists(aside)) << aside;
}

// One bad line makes the whole file unreadable. Record 1 in front of it is intact, yet it is
// neither delivered nor carried into the new queue; it stays in the file set aside.
TEST_F(UsageOutboxTest, AnUnreadableOutboxIsMovedAsideNeverOverwritten) {
  const std::string garbage = line(1) + "\n\xff\xfe not text\n";
  // Searches by prefix, since the end of the name comes from a clock this test doesn't control.
  auto aside_files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
      if (e.path().filename().string().rfind("usage_outbox.jsonl.unreadable-", 0) == 0) out.push_back(e.path());
    }
    return out;
  };
  // A drain finds nothing to send, and keeps the bytes.
  write(garbage);
  {
    testkit::CapturedStderr err;
    outbox_.drain(scripted({}));
    EXPECT_TRUE(delivered_.empty());
    EXPECT_NE(err.text().find("[UsageOutbox] the outbox could not be read; moved aside as"), std::string::npos);
  }
  ASSERT_EQ(aside_files().size(), 1u);
  EXPECT_EQ(read_all(aside_files()[0]), garbage);
  EXPECT_FALSE(std::filesystem::exists(file()));
  std::filesystem::remove(aside_files()[0]);

  // An enqueue starts a new queue beside it.
  write(garbage);
  outbox_.enqueue(record(2));
  ASSERT_EQ(aside_files().size(), 1u);
  EXPECT_EQ(read_all(aside_files()[0]), garbage);
  EXPECT_EQ(read_all(file()), line(2) + "\n");
}

// Records carry thread * 1000 + index, so 3006 is the seventh from thread 3. The total of 200
// stays below the cap of 500, so trimming can't remove any, and left plus sent must be exactly
// 200.
TEST_F(UsageOutboxTest, QueueingsFromManyThreadsBesideDrainsLoseNothing) {
  // Eight usage threads queue at once while drains run that send the head
  // record and then meet a transport failure.
  constexpr int THREADS = 8, EACH = 25;
  shelltest::CapturedStdout quiet;
  std::atomic<bool> queueing{true};
  std::atomic<int> drained{0};
  std::thread drainer([&] {
    while (queueing.load()) {
      int n = 0;
      auto d = outbox_.drain([&n](const json&, std::chrono::milliseconds) {
        // The count starts from 0 in each drain, so a drain sends at most one record and keeps the
        // rest. That way the file is rewritten over and over beside the enqueues.
        return account::account_gate::UsageDelivery{.kind = ++n == 1 ? Kind::Replied : Kind::Transport};
      });
      drained += static_cast<int>(d.sent);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < EACH; ++i) outbox_.enqueue(record(t * 1000 + i));
    });
  }
  for (auto& w : writers) w.join();
  // Cleared after the writers are joined, so drains go on beside them to the end. The drainer is
  // then joined before drained is read.
  queueing = false;
  drainer.join();

  // What is left plus what was sent is everything, each thread's records in order.
  const auto left = account::usage_outbox::read_lines(file());
  EXPECT_EQ(static_cast<int>(left.size()) + drained.load(), THREADS * EACH);
  std::vector<int> last(THREADS, -1);
  for (const auto& l : left) {
    const int words = json::parse(l)["words"].get<int>();
    // Must be greater than the last index seen, so a swapped or doubled record fails. Starting
    // last at -1 lets index 0 pass.
    EXPECT_GT(words % 1000, last[words / 1000]) << l;
    last[words / 1000] = words % 1000;
  }
}

// A path callback that returns nothing turns both calls into no-ops: enqueue logs no line, and
// drain reports ran as false without calling the delivery.
TEST_F(UsageOutboxTest, WithoutADataFolderNothingHappens) {
  account::UsageOutbox nowhere([] { return std::optional<std::filesystem::path>(); });
  shelltest::CapturedStdout out;
  nowhere.enqueue(record(1));
  auto drained = nowhere.drain(scripted({}));
  EXPECT_FALSE(drained.ran);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_TRUE(out.lines_starting("[UsageOutbox] ").empty());
}

}  // namespace
