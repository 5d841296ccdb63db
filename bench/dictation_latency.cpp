// Dictation latency bench: whole dictations in the assembled application
// (simulated microphone, loopback speech, account and cleanup services that
// answer at once), measuring our own part of the road from the hotkey's
// release to the paste keystroke.
//
//   build/bench/bench_dictation_latency [dictations=40]
//
// For each dictation: the time from the release to the moment the finishing
// step hears that Command-V went out, minus the road's fixed waits: the wait
// for the final transcript actually used (release to the transcript being
// declared final), the 15 ms before the key goes down and the 8 ms between
// the key's down and up strokes (the step hears of the keystroke after the
// up stroke). What is left is the finishing step's own work: the wait's
// wake-up, the cleanup round trip to a loopback service, cue expansion, the
// pasteboard write and the posting of the keys.
//
// Figures: release_to_paste_p50_ms, release_to_paste_p99_ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/road_support.h"
#include "text/paste.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using roadtest::RoadRig;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  RoadRig rig;
  rig.cloud().set_cleanup_responder(
      [](const nlohmann::json& request) { return testkit::cleanup_reply::text(request["transcript"].get<std::string>()); });

  std::mutex mu;
  uint64_t session = 0;
  Clock::time_point completed{}, pasted{};
  rig.app().listen("stream-reset", [&](const nlohmann::json& payload) {
    std::lock_guard<std::mutex> lock(mu);
    // The third "stream-reset" of a session: its transcript is final.
    if (payload.value("session_id", uint64_t{0}) == session) completed = Clock::now();
  });
  rig.app().listen("dictation-pasted", [&](const nlohmann::json&) {
    std::lock_guard<std::mutex> lock(mu);
    pasted = Clock::now();
  });

  std::vector<double> overhead_ms;
  std::vector<double> wait_ms;
  const auto fixed = text::paste::KEYS_AFTER + text::paste::KEY_UP_AFTER;
  for (int i = 1; i <= runs; ++i) {
    const size_t before = rig.connections();
    rig.press(dictation::HotkeyKind::Dictation);
    if (!rig.wait_for_audio(before + 1)) {
      std::fprintf(stderr, "dictation %d: no audio reached the recognizer\n", i);
      return 1;
    }
    Clock::time_point released;
    {
      std::lock_guard<std::mutex> lock(mu);
      session = static_cast<uint64_t>(i);
      completed = pasted = Clock::time_point{};
    }
    rig.shell().on_main([&] {
      released = Clock::now();
      dictation::handle_hotkey_released(rig.app());
    });
    if (!rig.wait_for("paste-complete", {{"session_id", i}}, 15s)) {
      std::fprintf(stderr, "dictation %d did not finish\n", i);
      return 1;
    }
    std::lock_guard<std::mutex> lock(mu);
    if (pasted == Clock::time_point{}) {
      std::fprintf(stderr, "dictation %d was not pasted\n", i);
      return 1;
    }
    const auto waited = std::max(completed, released) - released;
    const auto total = pasted - released;
    wait_ms.push_back(std::chrono::duration<double, std::milli>(waited).count());
    overhead_ms.push_back(std::chrono::duration<double, std::milli>(total - waited - fixed).count());
  }
  std::printf("dictations %d, median finalize wait %.1f ms\n", runs, percentile(wait_ms, 50));
  if (std::getenv("BENCH_VERBOSE")) {
    for (size_t i = 0; i < overhead_ms.size(); ++i) std::printf("  %zu: %.1f ms (wait %.1f ms)\n", i + 1, overhead_ms[i], wait_ms[i]);
  }
  std::printf("figure release_to_paste_p50_ms %.1f ms\n", percentile(overhead_ms, 50));
  std::printf("figure release_to_paste_p99_ms %.1f ms\n", percentile(overhead_ms, 99));
  return 0;
}
