// Meeting recorder bench: what a recording costs while it runs, and how
// closely its ticks keep time.
//
//   build/bench/bench_recorder [seconds=30]
//
// A 48 kHz stereo float microphone and 48 kHz stereo computer audio each
// deliver a buffer as long as the recording asks the sound server for (50 ms)
// as often, each on a thread of its own as the server's streams do; the
// recording's own tick loop, on the real clock, takes both every 100 ms,
// levels, mixes and writes audio.wav.
//
// recorder_cpu_pct: the process's CPU time over the run, in percent of one
//   core: the sources' conversion (device format to 16 kHz mono), the ticks
//   (gain, levels, mix) and the file. Target <= 1.0.
// recorder_idle_cpu_pct: the same program idling for as long, with the same
//   timer waits but no audio: the reference the figure above stands on.
// recorder_tick_jitter_ms: the 99th percentile of how late a tick ran after
//   its instant. Target <= 5.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime.h"
#include "host/runtime_clock.h"
#include "recorder/capture.h"
#include "recorder/system_audio.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A second of a 48 kHz stereo tone.
std::vector<float> tone(double hz) {
  std::vector<float> out(2 * 48000);
  for (size_t f = 0; f < 48000; ++f) {
    const double t = static_cast<double>(f) / 48000.0;
    out[2 * f] = out[2 * f + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * hz * t));
  }
  return out;
}

// Hands `second` round and round to `deliver` in buffers of `every`'s length,
// one each `every`, until `stop`.
void play(const std::vector<float>& second, std::chrono::milliseconds every, const std::atomic<bool>& stop,
          const std::function<void(std::span<const float>)>& deliver) {
  const size_t values = static_cast<size_t>(2 * 48 * every.count());
  auto next = Steady::now();
  for (size_t at = 0; !stop.load(); at = (at + values) % second.size()) {
    deliver(std::span<const float>(second.data() + at, std::min(values, second.size() - at)));
    next += every;
    std::this_thread::sleep_until(next);
  }
}

struct Run {
  double cpu_pct = 0;
  std::vector<double> late_ms;
};

Run record(const std::filesystem::path& wav_path, std::chrono::seconds length, bool with_audio) {
  auto clock = host::runtime_clock();
  recorder::ClockWaiter waiter(*clock);
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  recorder::SampleQueue mic;
  recorder::SampleQueue sys;
  recorder::Levels levels;
  auto wav = meeting_audio::WavWriter::create(wav_path);
  if (!wav) {
    std::fprintf(stderr, "can't write %s: %s\n", wav_path.c_str(), wav.error().message.c_str());
    std::exit(1);
  }

  // The sources, each on its own thread as the sound server's streams are:
  // the microphone's buffers and the computer audio's, each as long as the
  // program asks its stream for, a voice-like tone and a call's tone.
  const std::vector<float> voice = tone(220), call = tone(880);
  std::thread microphone, computer;
  if (with_audio) {
    microphone = std::thread([&] {
      play(voice, recorder::MICROPHONE_BUFFER, stop, [&](std::span<const float> buffer) {
        mic.deliver(platform::AudioBuffer(buffer), 48000, 2);
      });
    });
    computer = std::thread([&] {
      recorder::system_audio::Resampler resampler(48000);
      std::vector<int16_t> out;
      play(call, platform::SYSTEM_AUDIO_BUFFER, stop, [&](std::span<const float> buffer) {
        out.clear();
        resampler.push(buffer, 2, out);
        sys.push(out);
      });
    });
  }

  Run run;
  const Steady::time_point started = Steady::now();
  const double cpu_before = cpu_seconds();
  size_t ticks = 0;
  const size_t wanted = static_cast<size_t>(length / recorder::TICK);
  recorder::TickLoop loop{.clock = *clock,
                          .waiter = waiter,
                          .stop = stop,
                          .paused = paused,
                          .dictating = [] { return false; },
                          .microphone = mic,
                          .system = sys,
                          .wav = *wav,
                          .levels = levels,
                          .on_tick =
                              [&](const recorder::TickReport&) {
                                ++ticks;
                                const auto due = started + ticks * recorder::TICK;
                                run.late_ms.push_back(
                                    std::chrono::duration<double, std::milli>(Steady::now() - due).count());
                                if (ticks >= wanted) stop.store(true);
                              },
                          .max_samples = recorder::MAX_SAMPLES};
  loop.run();
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Steady::now() - started).count();
  stop.store(true);
  for (auto* source : {&microphone, &computer}) {
    if (source->joinable()) source->join();
  }
  (void)wav->close();
  run.cpu_pct = 100.0 * cpu / wall;
  return run;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
  return values[i];
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds length{argc > 1 ? std::max(1, std::atoi(argv[1])) : 30};
  const auto dir = std::filesystem::temp_directory_path() / ("sorvane-bench-recorder-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  const Run idle = record(dir / "idle.wav", length, false);
  const Run busy = record(dir / "audio.wav", length, true);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  host::runtime::shutdown();

  std::printf("ticks %zu over %lld s; latest tick %.2f ms late\n", busy.late_ms.size(),
              static_cast<long long>(length.count()),
              busy.late_ms.empty() ? 0.0 : *std::max_element(busy.late_ms.begin(), busy.late_ms.end()));
  std::printf("figure recorder_idle_cpu_pct %.3f pct\n", idle.cpu_pct);
  std::printf("figure recorder_cpu_pct %.3f pct\n", busy.cpu_pct);
  std::printf("figure recorder_tick_jitter_ms %.2f ms\n", percentile(busy.late_ms, 0.99));
  return 0;
}
