// Dictation hot-path bench: what a timing mark and a transcript completion
// cost the threads that take them (the audio callback marks its first frame;
// the realtime client completes a session while audio may still flow).
//
//   build/bench/bench_dictation_hot_path [runs=15] [ops=200000]
//
// Timing marks are taken on the newest of four open records, each already
// holding 40 marks, so every mark scans a realistic record; half the names
// are new, half repeat (the first time wins). A completion is the cell work
// of one session: the once-only claim, COMPLETED raised, the waiters woken.
// Each figure is the median over the runs of the mean per operation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictation/dictation_timing.h"
#include "dictation/session.h"
#include "host/runtime_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace timing = dictation::dictation_timing;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Mean ns per mark over `ops` marks.
double time_marks(int ops) {
  timing::Records records{host::runtime_clock()};
  for (uint64_t id = 1; id <= 4; ++id) {
    records.begin(id);
    for (int i = 0; i < 40; ++i) records.mark_dynamic(id, "stage_" + std::to_string(i));
  }
  static constexpr timing::MarkName NAMES[] = {"first_frame_captured", "first_frame_queued_for_asr", "ws_connected",
                                               "hotkey_received"};
  const auto start = Clock::now();
  for (int i = 0; i < ops; ++i) {
    // A record full of marks is dropped past 96: reopen it now and then so most marks still scan and insert.
    if (i % 50 == 0) {
      records.finish(4);
      records.begin(4);
      for (int k = 0; k < 40; ++k) records.mark_dynamic(4, "stage_" + std::to_string(k));
    }
    records.mark(4, NAMES[i % 4]);
  }
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // Take out the reopening's share, measured alone.
  const auto reopen_start = Clock::now();
  for (int i = 0; i < ops; i += 50) {
    records.finish(4);
    records.begin(4);
    for (int k = 0; k < 40; ++k) records.mark_dynamic(4, "stage_" + std::to_string(k));
  }
  const auto reopen = std::chrono::duration<double, std::nano>(Clock::now() - reopen_start).count();
  return std::max(0.0, elapsed - reopen) / ops;
}

// Mean ns per completion over `ops` sessions.
double time_completions(int ops) {
  dictation::Session session;
  std::vector<dictation::CompletionClaim> claims(static_cast<size_t>(ops));
  const auto start = Clock::now();
  for (int i = 0; i < ops; ++i) {
    const uint64_t id = static_cast<uint64_t>(i) + 1;
    // Three racers of one session: the first acts, the others find it claimed.
    for (int racer = 0; racer < 3; ++racer) {
      if (claims[static_cast<size_t>(i)].claim()) session.raise_completed(id);
    }
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int ops = argc > 2 ? std::max(100, std::atoi(argv[2])) : 200000;
  std::vector<double> marks, completions;
  for (int r = 0; r < runs; ++r) {
    marks.push_back(time_marks(ops));
    completions.push_back(time_completions(ops));
  }
  std::printf("runs=%d ops=%d\n", runs, ops);
  std::printf("figure timing_mark_ns %.1f ns\n", median(marks));
  std::printf("figure completion_ns %.1f ns\n", median(completions));
  return 0;
}
