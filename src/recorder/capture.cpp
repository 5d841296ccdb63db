/*
 * Records a meeting on a thread of its own. `ThreadCapture::run` opens the microphone and the
 * computer's audio, creates the WAV file, reports whether it started, and then stays in
 * `TickLoop::run`, which at each tick takes a block from both queues and, unless paused, mixes and
 * writes them. Audio callbacks only fill the queues. The owner stops it by setting the request's
 * `stop` flag and then calling `wake`, since the loop sleeps in `ClockWaiter::wait_until`;
 * `Shared` carries the start report and the end back to the owner.
 */
#include "recorder/capture.h"

#include <optional>
#include <thread>

#include "common/log.h"
#include "host/app.h"
#include "host/runtime_clock.h"
#include "platform/time_limit.h"
#include "recorder/texts.h"

namespace recorder {

namespace {

void log_line(const std::string& line) { common::write_err_line("[Meetings] " + line); }

// The microphone the user chose, or the system's default.
common::Result<platform::AudioDevice> microphone_of(platform::AudioHost& host, const DictationPort& dictation) {
  // The dictation port's answer is final, an error included; the default device is asked for only
  // when the port has no chooser.
  if (dictation.microphone) return dictation.microphone();
  auto device = host.default_input();
  if (!device) return common::Error("no_input_device", "No input device found");
  return *device;
}

}  // namespace

ClockWaiter::ClockWaiter(platform::Clock& clock) : clock_(clock), real_(host::is_runtime_clock(clock)) {}

// True once the clock reaches `deadline`, false when `stop` is set, which is looked at first and
// so wins when both hold. Each wake-up goes round the loop and checks both again.
bool ClockWaiter::wait_until(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
  std::shared_ptr<Signal> signal = signal_;
  std::optional<platform::TimerId> timer;
  bool due = false;
  for (;;) {
    if (stop.load()) break;
    const auto now = clock_.steady_now();
    if (now >= deadline) {
      due = true;
      break;
    }
    // `fired` is noted before the wait, so a wake-up that comes between here and the wait already
    // differs from `seen` and is not slept through.
    uint64_t seen = 0;
    {
      std::lock_guard lock(signal->mu);
      seen = signal->fired;
    }
    // The clock's own task wakes a wait on a clock that tests move by hand;
    // the real instant ends it on time on the program's clock, which needs
    // no task (and no wake of the runtime's timer thread each tick).
    if (!timer && !real_) {
      // Rounded up, as a deadline 16.4 ms away set for 16 ms would fire too early. The task holds
      // `signal` itself, so it needs no live waiter.
      timer = clock_.after(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), [signal] {
        {
          std::lock_guard lock(signal->mu);
          ++signal->fired;
        }
        signal->cv.notify_all();
      });
    }
    std::unique_lock lock(signal->mu);
    signal->cv.wait_until(lock, platform::real_instant(&clock_, deadline),
                          [&] { return signal->fired != seen || stop.load(); });
  }
  if (timer) clock_.cancel(*timer);
  return due;
}

// On its own this ends no wait: `stop` has to be set before it, or the waiter finds neither
// condition met and sleeps on.
void ClockWaiter::wake() {
  {
    std::lock_guard lock(signal_->mu);
    ++signal_->fired;
  }
  signal_->cv.notify_all();
}

nlohmann::ordered_json recorder_event(const std::string& meeting_id, const TickReport& tick, bool system_audio,
                                      bool microphone) {
  nlohmann::ordered_json out;
  out["meetingId"] = meeting_id;
  out["elapsedSeconds"] = tick.written / RECORDING_RATE;
  out["micLevel"] = tick.mic_level;
  out["systemLevel"] = tick.system_level;
  out["paused"] = tick.paused;
  out["systemAudio"] = system_audio;
  out["microphone"] = microphone;
  return out;
}

uint64_t TickLoop::run() {
  const auto start = clock.steady_now();
  Gain gain;
  uint64_t written = 0;
  Block mixed{};
  for (uint64_t k = 1;; ++k) {
    // Deadlines count from `start`, not from the last tick, so lateness doesn't add up over a long
    // recording. On a stop, samples queued since the last tick are left out.
    if (!waiter.wait_until(start + k * TICK, stop)) break;
    // Taken on a paused tick too, so that sound heard during a pause doesn't pile up and turn up
    // after it.
    Block mic = microphone.take();
    const Block sys = system.take();
    const float raw = level(mic);
    gain.apply(mic, raw);
    float mic_level = raw;
    // Dictated speech stays out of the file while the computer's audio goes on. The gain has
    // already been given the real block, not the silence.
    if (dictating && dictating()) {
      mic.fill(0);
      mic_level = 0;
    }
    const bool is_paused = paused.load();
    const float mic_after = level(mic);
    const float sys_level = level(sys);
    // A paused tick adds neither samples nor levels, so each entry added to `levels.ticks` belongs
    // to one written block.
    if (!is_paused) {
      mix(mic, sys, mixed);
      if (!wav.append(mixed)) {
        log_line("Couldn't write the recording.");
        break;
      }
      if (on_written) on_written(mixed);
      {
        std::lock_guard lock(levels.mu);
        levels.ticks.push_back({mic_after, sys_level});
      }
      written += TICK_SAMPLES;
      if (k % FLUSH_TICKS == 0) (void)wav.flush();
    }
    if (on_tick) {
      on_tick({.written = written,
               .mic_level = is_paused ? 0.0f : mic_level,
               .system_level = is_paused ? 0.0f : sys_level,
               .paused = is_paused});
    }
    // Checked after a whole block, so the result can pass the limit: with blocks of 320 and a
    // limit of 1000 it would end at 1280.
    if (stop.load() || written >= max_samples) break;
  }
  return written;
}

namespace {

// What the capture thread and its owner share.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  // Empty until the start is settled; then an error, or whether the computer's audio runs.
  std::optional<common::Result<bool>> report;  // guarded by mu
  bool ended = false;                          // guarded by mu
};

class ThreadCapture final : public Capture {
 public:
  // The thread holds its own references to the waiter and `Shared`, which lets it go on after
  // `join` has detached it; `app` is only referred to and must outlive the thread.
  ThreadCapture(host::App& app, CaptureRequest request, CaptureOptions options)
      : clock_(app.desktop().clock()), request_(std::move(request)) {
    auto waiter = waiter_;
    auto shared = shared_;
    thread_ = std::thread([&app, request = request_, options = std::move(options), waiter, shared]() mutable {
      run(app, request, options, *waiter, *shared);
      {
        std::lock_guard lock(shared->mu);
        shared->ended = true;
      }
      shared->cv.notify_all();
    });
  }
  ~ThreadCapture() override {
    // The flag comes first: `wake` needs it to end the wait, and `join` is bounded only when it is
    // set.
    request_.stop->store(true);
    waiter_->wake();
    join();
  }

  std::optional<common::Result<bool>> started(const platform::TimeLimit& limit) override {
    std::unique_lock lock(shared_->mu);
    while (!shared_->report && !shared_->ended) {
      if (limit.passed()) return std::nullopt;
      shared_->cv.wait_until(lock, limit.wake_by());
    }
    return shared_->report;
  }

  // A capture that has not ended within its bound after its stop (one stuck
  // opening a device) is left to end by itself, so its owner never hangs.
  void join() override {
    std::lock_guard join_lock(join_mu_);
    if (!thread_.joinable()) return;
    // Without a stop the join waits as long as the recording lasts. With one, it waits for `ended`
    // up to JOIN_LIMIT; a detached thread is no longer joinable, so a later call returns at once.
    if (request_.stop->load()) {
      const platform::TimeLimit limit(&clock_, JOIN_LIMIT);
      std::unique_lock lock(shared_->mu);
      while (!shared_->ended && !limit.passed()) shared_->cv.wait_until(lock, limit.wake_by());
      if (!shared_->ended) {
        lock.unlock();
        log_line("The capture didn't end in time; it is left to end by itself.");
        thread_.detach();
        return;
      }
    }
    thread_.join();
  }

  void wake() override { waiter_->wake(); }

 private:
  static constexpr std::chrono::seconds JOIN_LIMIT{5};

  static void report(Shared& shared, common::Result<bool> result) {
    {
      std::lock_guard lock(shared.mu);
      if (!shared.report) shared.report = std::move(result);
    }
    shared.cv.notify_all();
  }

  static void run(host::App& app, const CaptureRequest& request, const CaptureOptions& options, ClockWaiter& waiter,
                  Shared& shared) {
    auto fail = [&](std::string_view text) { report(shared, common::Error("capture_failed", std::string(text))); };
    auto recorder = app.state<RecorderState>();
    const DictationPort dictation = recorder ? recorder->dictation_port() : DictationPort{};
    auto mic_queue = std::make_shared<SampleQueue>();
    auto sys_queue = std::make_shared<SampleQueue>();
    std::unique_ptr<platform::InputStream> stream;
    if (request.microphone) {
      platform::AudioHost& host = app.desktop().audio();
      auto device = microphone_of(host, dictation);
      if (!device) return fail(device.error().message);
      auto config = host.default_input_config(*device);
      if (!config) return fail("The microphone isn't available.");
      if (config->format == platform::SampleFormat::Other) return fail("This microphone's format isn't supported.");
      config->stream_name = MICROPHONE_STREAM_NAME;
      config->buffer = MICROPHONE_BUFFER;
      const uint32_t rate = config->sample_rate;
      const uint16_t channels = config->channels;
      auto built = host.build_input_stream(
          *device, *config,
          [mic_queue, rate, channels](const platform::AudioBuffer& buffer) { mic_queue->deliver(buffer, rate, channels); },
          [](const platform::StreamError& error) { log_line("Microphone error: " + error.message); });
      if (!built) return fail(texts::MICROPHONE_DID_NOT_START);
      stream = std::move(*built);
      if (!stream->play()) return fail(texts::MICROPHONE_DID_NOT_START);
    }
    system_audio::Capture computer;
    if (request.system) {
      common::Result<system_audio::Capture> started =
          options.system_audio
              ? options.system_audio(app, [sys_queue](std::span<const int16_t> samples) { sys_queue->push(samples); })
              : common::Result<system_audio::Capture>(
                    common::Error("system_audio_unsupported", std::string(texts::COMPUTER_AUDIO_UNSUPPORTED)));
      // Losing the computer's audio doesn't end a recording that has the microphone; the owner
      // learns of it as a `false` report.
      if (started) {
        computer = std::move(*started);
      } else {
        log_line(started.error().message);
      }
    }
    const bool system_running = computer != nullptr;
    if (!request.microphone && !system_running) return fail(texts::COMPUTER_AUDIO_FAILED);
    // Created after the sources, so a start that finds no working source leaves no new file
    // behind.
    auto wav = meeting_audio::WavWriter::create(request.wav);
    if (!wav) return fail(texts::SAVE_FAILED);
    report(shared, system_running);

    TickLoop loop{.clock = app.desktop().clock(),
                  .waiter = waiter,
                  .stop = *request.stop,
                  .paused = *request.paused,
                  .dictating = dictation.dictating,
                  .microphone = *mic_queue,
                  .system = *sys_queue,
                  .wav = *wav,
                  .levels = *request.levels,
                  .on_tick =
                      [&](const TickReport& tick) {
                        app.emit(RECORDER_EVENT, recorder_event(request.meeting_id, tick, system_running,
                                                                request.microphone));
                      },
                  .on_written = request.written,
                  .max_samples = options.max_samples};
    loop.run();

    stream.reset();
    (void)wav->close();
    if (recorder) {
      // The loop may have ended by itself, at its limit or on a failed write, so the slot is
      // marked here. The id is compared because the slot may be empty or hold another meeting by
      // now.
      recorder->with_slot([&](std::optional<Active>& slot) {
        if (slot && slot->meeting_id == request.meeting_id) slot->stopping = true;
      });
    }
    computer.reset();
  }

  platform::Clock& clock_;
  const CaptureRequest request_;
  std::shared_ptr<ClockWaiter> waiter_ = std::make_shared<ClockWaiter>(clock_);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex join_mu_;  // one join at a time
  std::thread thread_;
};

}  // namespace

CaptureStarter capture_starter(CaptureOptions options) {
  // The options are copied into each capture, so one starter can serve many.
  return [options = std::move(options)](host::App& app, CaptureRequest request) -> std::unique_ptr<Capture> {
    return std::make_unique<ThreadCapture>(app, std::move(request), options);
  };
}

}  // namespace recorder
