// Paste bench: the program's own time from a paste request to the key-down
// of Command-V, on the simulated pasteboard and key events with the real
// clock, less the 15 ms the paste waits on purpose before typing.
//
//   build/bench/bench_paste [runs=200]
//
// Each run holds a plain and an HTML string on the pasteboard (so the
// snapshot has something to copy), injects a short text and waits for the
// key-down; the restores run in the background and are waited for at the end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "host/runtime_clock.h"
#include "platform/desktop.h"
#include "platform/sim/desktop_sim.h"
#include "text/paste.h"

namespace {

using Steady = std::chrono::steady_clock;

// Forwards to the simulated key events and notes when the first key-down arrived.
class TimedKeys final : public platform::KeyEvents {
 public:
  explicit TimedKeys(platform::KeyEvents& inner) : inner_(inner) {}
  common::Status post(const platform::KeyStroke& stroke) override {
    auto st = inner_.post(stroke);
    if (stroke.down) {
      std::lock_guard<std::mutex> lock(mu_);
      down_at_ = Steady::now();
      cv_.notify_all();
    }
    return st;
  }
  std::string method() const override { return inner_.method(); }
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    down_at_.reset();
  }
  Steady::time_point wait_down() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return down_at_.has_value(); });
    return *down_at_;
  }

 private:
  platform::KeyEvents& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Steady::time_point> down_at_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  platform::DesktopParts parts = sim->parts(host::runtime_clock());
  auto keys = std::make_shared<TimedKeys>(sim->key_events());
  parts.key_events = keys;
  parts.sim = sim;
  auto desktop = std::make_shared<platform::Desktop>(std::move(parts));
  auto turn = std::make_shared<text::paste::PasteTurn>();

  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  std::vector<double> overhead_ms;
  for (int i = 0; i < runs; ++i) {
    sim->pasteboard().take_by_other_application(
        {{std::string(platform::pasteboard_type::PLAIN_TEXT), "orig"}, {std::string(platform::pasteboard_type::HTML), "<b>orig</b>"}});
    keys->reset();
    text::paste::PasteHooks hooks;
    hooks.finished = [&](bool) {
      std::lock_guard<std::mutex> lock(mu);
      ++finished;
      cv.notify_all();
    };
    const auto requested = Steady::now();
    if (!text::paste::inject_text_with_saved_clipboard(desktop, turn, "dictated text", std::nullopt, hooks)) {
      std::fprintf(stderr, "paste refused\n");
      return 1;
    }
    const auto down = keys->wait_down();
    const double ms = std::chrono::duration<double, std::milli>(down - requested - text::paste::KEYS_AFTER).count();
    overhead_ms.push_back(std::max(0.0, ms));
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return finished == runs; });
  }
  host::runtime::shutdown();

  std::printf("%d pastes, request -> key-down less the %lld ms wait\n", runs,
              static_cast<long long>(text::paste::KEYS_AFTER.count()));
  std::printf("figure paste_overhead_ms %.3f ms\n", percentile(overhead_ms, 0.5));
  std::printf("figure paste_overhead_p95_ms %.3f ms\n", percentile(overhead_ms, 0.95));
  return 0;
}
