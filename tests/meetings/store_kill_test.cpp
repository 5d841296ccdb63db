// A record survives a crash at any moment: a child process changes a meeting
// through the update rule without end and is killed with SIGKILL at a random
// moment, again and again. After every kill "meeting.json" must be a whole
// record: the one before some write or the one after it, never a mix, and
// never older than what an earlier kill left.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "meetings/store.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* USER = "killtest-1";
constexpr uint64_t TRIAL_STRIDE = 1'000'000;  // each trial numbers its rounds from trial * stride

struct Tally {
  int trials = 0;
  int killed_running = 0;
  int mixed = 0;
  std::vector<std::string> problems;
};

// Why the record is not whole and consistent, or "".
std::string check(const fs::path& dir, uint64_t* round, uint64_t* stamp) {
  auto m = meetings::read(dir);
  if (!m) return "meeting.json does not read as a record";
  if (m->title.rfind("round ", 0) != 0) return "an unexpected title: " + m->title;
  for (const auto& turn : m->turns) {
    if (turn.text != m->title) return "a turn from another write: " + turn.text.value_or("(none)");
  }
  if (m->tags != std::vector<std::string>{m->title}) return "a tag from another write";
  *round = std::stoull(m->title.substr(6));
  *stamp = m->stamp();
  return "";
}

Tally kill_writers(const fs::path& data, const std::string& id, int trials, uint32_t seed,
                   std::chrono::steady_clock::time_point give_up_at) {
  Tally tally;
  std::mt19937 random(seed);
  // A write of the record takes about 10 ms at the writer's pace.
  std::uniform_int_distribution<int> delay_us(0, 12'500);
  const fs::path dir = data / "meetings" / USER / id;
  uint64_t last_round = 0, last_stamp = 0;
  for (int trial = 1; trial <= trials && std::chrono::steady_clock::now() < give_up_at; ++trial) {
    auto child = testkit::ChildProcess::spawn({.argv = {SORVANE_MEETING_WRITER, data.string(), USER, id,
                                                        std::to_string(trial * TRIAL_STRIDE)},
                                               .pipe_stdin = false});
    if (!child->wait_for_stdout([](const std::string& l) { return l == "writer ready"; }, 10s)) {
      tally.problems.push_back("trial " + std::to_string(trial) + ": the writer did not start: " +
                               child->stderr_text());
      break;
    }
    // The random moment of the crash: somewhere in the next writes.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child->send_signal(SIGKILL);
    auto status = child->wait_exit(10s);
    if (!status) {
      tally.problems.push_back("trial " + std::to_string(trial) + ": the writer did not end");
      break;
    }
    if (!status->exited && status->signal == SIGKILL) ++tally.killed_running;
    ++tally.trials;
    uint64_t round = 0, stamp = 0;
    std::string why = check(dir, &round, &stamp);
    if (why.empty() && (round < last_round || stamp <= last_stamp)) why = "an older record came back";
    if (!why.empty()) {
      ++tally.mixed;
      tally.problems.push_back("trial " + std::to_string(trial) + ": " + why);
      break;
    }
    last_round = round;
    last_stamp = stamp;
  }
  return tally;
}

TEST(MeetingStoreKillTest, AKilledWriterLeavesTheOldRecordOrTheNew) {
  // A process crash, not a power cut, is what is tested: memory-backed files
  // keep the writes' flushes cheap, so the trials go quickly.
  std::optional<testkit::ScopedEnv> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  testkit::TempDir data;
  meetings::StoreEnv env;
  env.data_dir = [&data] { return std::optional(data.path()); };
  env.now_ms = [] { return uint64_t{1'700'000'000'000}; };
  meetings::MeetingStore store(std::move(env));

  // Five meetings, each with its own writer at a time (a writer mostly waits
  // on its slow writes, so they share the machine well); records of about
  // 40 KB, so that every write takes a while (the writer writes 4 KiB a
  // millisecond).
  constexpr int MEETINGS = 5;
  constexpr int TRIALS_PER_MEETING = 12;
  std::vector<std::string> ids;
  for (int i = 0; i < MEETINGS; ++i) {
    auto made = store.create(USER, "round 0", 1'700'000'000'000, "recording", meetings::Mode::Local);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(store.update(USER, made->id, [](meetings::Meeting& m) {
      m.turns.assign(300, meetings::Turn{"s1", 1.5, 2.25, "round 0"});
      m.tags = {"round 0"};
    }));
    ids.push_back(made->id);
  }
  const auto give_up_at = std::chrono::steady_clock::now() + 40s;
  std::vector<Tally> tallies(MEETINGS);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < MEETINGS; ++i) {
      workers.emplace_back([&, i] {
        tallies[i] = kill_writers(data.path(), ids[i], TRIALS_PER_MEETING, 20261216 + i, give_up_at);
      });
    }
  }
  Tally all;
  for (const auto& t : tallies) {
    all.trials += t.trials;
    all.killed_running += t.killed_running;
    all.mixed += t.mixed;
    for (const auto& p : t.problems) ADD_FAILURE() << p;
  }
  std::printf("meeting store kill test: %d trials, %d killed while running, %d damaged records\n", all.trials,
              all.killed_running, all.mixed);
  EXPECT_GE(all.trials, 40);
  EXPECT_EQ(all.killed_running, all.trials);
  EXPECT_EQ(all.mixed, 0);
}

}  // namespace
