// The outbox survives a crash at any moment: a child process queues and
// drains records without end and is killed with SIGKILL at a random moment,
// again and again on the same file. After every kill the file must hold
// whole records only, in queue order: the content before some rewrite or
// after it, never a mix.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t TRIAL_STRIDE = 1'000'000;  // each trial numbers its records from trial * stride

// Why the file is not a valid outbox, or "" when it is.
std::string check_outbox(const std::filesystem::path& file, size_t* records) {
  *records = 0;
  if (!std::filesystem::exists(file)) return "";
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  if (text.empty()) return "an empty file";
  if (text.back() != '\n') return "the last line has no end";
  uint64_t previous = 0;
  bool first = true;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = text.substr(start, nl - start);
    auto value = common::strict_json::parse(line);
    if (!value || !value->is_object()) return "a line that is not a record: " + line.substr(0, 80);
    const auto seq = common::strict_json::as_unsigned(value->value("seq", nlohmann::json()));
    const auto check = common::strict_json::as_unsigned(value->value("check", nlohmann::json()));
    if (!seq || !check || *check != *seq * 7 + 3 || value->value("pad", std::string()) != std::string(200, 'p') ||
        value->value("client_event_id", std::string()) != "desktop-" + std::to_string(*seq) + "-0") {
      return "a damaged record: " + line.substr(0, 80);
    }
    if (!first) {
      // Queue order; within one trial's records nothing is skipped (a drain
      // takes from the head only, a queueing adds at the tail).
      const bool same_trial = *seq / TRIAL_STRIDE == previous / TRIAL_STRIDE;
      if (*seq <= previous || (same_trial && *seq != previous + 1)) {
        return "out of order: " + std::to_string(previous) + " then " + std::to_string(*seq);
      }
    }
    previous = *seq;
    first = false;
    ++*records;
  }
  if (*records > 500) return "more than 500 records";
  return "";
}

// A queue of `count` whole records numbered from 0.
void seed(const std::filesystem::path& file, uint64_t count) {
  std::ofstream out(file, std::ios::binary);
  for (uint64_t seq = 0; seq < count; ++seq) {
    out << nlohmann::json{{"seq", seq},
                          {"check", seq * 7 + 3},
                          {"client_event_id", "desktop-" + std::to_string(seq) + "-0"},
                          {"pad", std::string(200, 'p')}}
               .dump()
        << "\n";
  }
}

struct Tally {
  int trials = 0;
  int killed_running = 0;
  int corruptions = 0;
  size_t fewest_records = SIZE_MAX;
  size_t most_records = 0;
  std::vector<std::string> problems;
};

// Kills writers of one file, `trials` times or until `give_up_at`.
Tally kill_writers(const std::filesystem::path& file, int trials, uint32_t seed_value,
                   std::chrono::steady_clock::time_point give_up_at) {
  Tally tally;
  std::mt19937 random(seed_value);
  std::uniform_int_distribution<int> delay_us(0, 60'000);
  for (int trial = 1; trial <= trials && std::chrono::steady_clock::now() < give_up_at; ++trial) {
    auto child = testkit::ChildProcess::spawn(
        {.argv = {SORVANE_OUTBOX_WRITER, file.string(), std::to_string(trial * TRIAL_STRIDE)}, .pipe_stdin = false});
    if (!child->wait_for_stdout([](const std::string& l) { return l == "writer ready"; }, 10s)) {
      tally.problems.push_back("trial " + std::to_string(trial) + ": the writer did not start: " +
                               child->stderr_text());
      break;
    }
    // The random moment of the crash: somewhere in the next queueings and drains.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child->send_signal(SIGKILL);
    auto status = child->wait_exit(10s);
    if (!status) {
      tally.problems.push_back("trial " + std::to_string(trial) + ": the writer did not end");
      break;
    }
    if (!status->exited && status->signal == SIGKILL) ++tally.killed_running;
    ++tally.trials;
    size_t records = 0;
    const std::string why = check_outbox(file, &records);
    tally.most_records = std::max(tally.most_records, records);
    tally.fewest_records = std::min(tally.fewest_records, records);
    if (!why.empty()) {
      ++tally.corruptions;
      tally.problems.push_back("trial " + std::to_string(trial) + ": " + why);
      seed(file, 450);  // the next trial starts from a whole file
    }
  }
  return tally;
}

TEST(UsageOutboxKillTest, AKilledWriterNeverLeavesATornOutbox) {
  // A process crash, not a power cut, is what is tested: memory-backed files
  // keep the rewrites' flushes cheap, so the trials go quickly.
  std::optional<testkit::ScopedEnv> in_memory;
  if (std::filesystem::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  testkit::TempDir dir;
  // Twelve files, each with its own writer at a time (a writer mostly waits
  // on its slow writes, so they overlap well). Each starts nearly full, so
  // that every rewrite takes a while (the writer writes 4 KiB a
  // millisecond) and kills land inside them.
  constexpr int FILES = 12;
  constexpr int TRIALS_PER_FILE = 20;
  const auto give_up_at = std::chrono::steady_clock::now() + 80s;
  std::vector<Tally> tallies(FILES);
  std::vector<std::thread> workers;
  for (int i = 0; i < FILES; ++i) {
    const auto file = dir.path() / ("outbox-" + std::to_string(i)) / "usage_outbox.jsonl";
    std::filesystem::create_directories(file.parent_path());
    seed(file, 450);
    workers.emplace_back([&tallies, i, file, give_up_at] {
      tallies[i] = kill_writers(file, TRIALS_PER_FILE, 20261216 + i, give_up_at);
    });
  }
  for (auto& w : workers) w.join();

  Tally all;
  for (const auto& t : tallies) {
    all.trials += t.trials;
    all.killed_running += t.killed_running;
    all.corruptions += t.corruptions;
    all.fewest_records = std::min(all.fewest_records, t.fewest_records);
    all.most_records = std::max(all.most_records, t.most_records);
    for (const auto& p : t.problems) ADD_FAILURE() << p;
  }
  std::printf("outbox kill test: %d trials, %d killed while running, %d corruptions, %zu to %zu records left\n",
              all.trials, all.killed_running, all.corruptions, all.fewest_records, all.most_records);
  EXPECT_GE(all.trials, 200);
  EXPECT_EQ(all.killed_running, all.trials);
  EXPECT_EQ(all.corruptions, 0);
  EXPECT_GE(all.fewest_records, 400u);  // nothing was lost beyond what drains took
}

}  // namespace
