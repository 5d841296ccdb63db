// Hotkey bench: time from a modifier key event entering the desktop's
// modifier tap until the listener of "modifier-hotkey-pressed" starts, over
// the simulated tap (its own thread, as on the desktop).
//
//   build/bench/bench_hotkeys [presses=2000]
//
// Prints the median and the 99th percentile of that latency.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "host/app.h"
#include "host/extensions.h"
#include "host/runtime_clock.h"
#include "platform/modifier_tap.h"
#include "platform/sim/desktop_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for text that is not a number, and std::max raises that to 1, so at least
  // one press is timed and the sorted samples are never empty when they are indexed below.
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

  auto desktop = platform::sim::make_desktop(host::runtime_clock());
  host::Builder builder;
  builder.manage(std::make_shared<dictation::DictationState>(desktop->clock_handle()));
  builder.desktop(desktop);
  builder.plugin(host::global_shortcut_extension(nullptr));
  host::ShellConfig sc;
  sc.product_name = "Sorvane";
  sc.version = "bench";
  sc.identifier = "com.tenwick.sorvane";
  auto built = builder.build(sc);
  if (!built) {
    std::fprintf(stderr, "could not build the application: %s\n", built.error().message.c_str());
    return 1;
  }
  host::App& app = *built->app;

  // Holds the listener's start as steady_clock ticks since that clock's epoch, with 0 meaning that
  // it has not run. It is atomic because the tap works on a thread of its own.
  std::atomic<int64_t> entered{0};
  app.listen("modifier-hotkey-pressed", [&](const nlohmann::json&) {
    entered.store(Clock::now().time_since_epoch().count());
  });
  if (!dictation::configure_hotkey(app, "OptionRight", "Bench")) return 1;
  auto& tap = desktop->sim()->modifier_tap();
  const auto up_by = Clock::now() + std::chrono::seconds(5);
  // The tap's thread may not be running yet when configure_hotkey returns, so presses wait for it,
  // for five seconds at most.
  while (tap.running() == 0) {
    if (Clock::now() > up_by) {
      std::fprintf(stderr, "the modifier tap did not start\n");
      return 1;
    }
    std::this_thread::yield();
  }

  std::vector<double> samples;
  samples.reserve(presses);
  for (int i = 0; i < presses; ++i) {
    // Cleared before each press, so the time left by the previous one cannot pass for an answer to
    // this one.
    entered.store(0);
    const auto sent = Clock::now();
    if (tap.inject(platform::KEY_RIGHT_OPTION, platform::FLAG_OPTION) != 1 || entered.load() == 0) {
      std::fprintf(stderr, "press %d was not handled\n", i);
      return 1;
    }
    // Both values count from the epoch of the same clock, so their difference is the latency.
    samples.push_back(ms(Clock::duration(entered.load()) - sent.time_since_epoch()));
    // The release, sent with no modifier flags and after the sample is taken, so its cost stays
    // out of the figure.
    tap.inject(platform::KEY_RIGHT_OPTION, 0);
  }
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  // With 2000 samples this reads index 1980, and the median above reads index 1000.
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("presses %d\n", presses);
  std::printf("figure key_to_handler_ms %.4f ms\n", median);
  std::printf("figure key_to_handler_p99_ms %.4f ms\n", p99);
  return 0;
}
