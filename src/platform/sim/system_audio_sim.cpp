/*
 * Plays a sine tone into running captures, paced by a Clock rather than by real sound. start()
 * makes a Run, lists it and sets its first timer; every tick hands over the audio the clock says
 * is due and sets the next timer, until the capture handle is destroyed. Settings and the list of
 * runs are under mu_, while each Run has its own delivery lock, held during the callback. mu_ may
 * be taken while a delivery lock is held, never the other way round. A clock has to be given
 * before the first start().
 */
#include "platform/sim/system_audio_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
constexpr auto TICK = 10ms;
constexpr const char* FACILITY = "system_audio";

struct Format {
  uint32_t rate = DEFAULT_SYSTEM_AUDIO_RATE;
  uint16_t channels = DEFAULT_SYSTEM_AUDIO_CHANNELS;
};

// One running capture's delivery side, shared by its handle and its timer.
struct Run {
  explicit Run(SystemAudioCallback cb, std::chrono::steady_clock::time_point at)
      : callback(std::move(cb)), started(at) {}
  // Because the callback runs under this lock, it must not destroy its own capture: the destructor
  // of the handle waits for the same lock.
  std::mutex delivery;  // held while a buffer is handed over; guards everything below
  bool stopped = false;
  SystemAudioCallback callback;
  const std::chrono::steady_clock::time_point started;
  // Only tick() moves this on. Samples handed over by feed() do not count, so they come on top of
  // the tone.
  double delivered_s = 0;  // of the tone, against the clock's time since the start
  double phase = 0;        // of the tone, in radians
  std::optional<TimerId> timer;
};

// Has to be owned by a shared_ptr, as make_system_audio() arranges: timers and capture handles
// refer back to it through weak_from_this().
class SimSystemAudioImpl final : public SimSystemAudio, public std::enable_shared_from_this<SimSystemAudioImpl> {
 public:
  explicit SimSystemAudioImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  SystemAudioStatus status() override {
    log_->record(FACILITY, {{"call", "status"}});
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
  }

  common::Result<std::unique_ptr<SystemAudioCapture>> start(SystemAudioCallback on_buffer) override {
    log_->record(FACILITY, {{"call", "start"}});
    std::shared_ptr<Clock> clock;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (status_ == SystemAudioStatus::Unsupported) {
        return common::Error("system_audio_unsupported",
                             "The sound output has no monitor source to record the computer's audio from.");
      }
      if (status_ == SystemAudioStatus::Denied) {
        return common::Error("system_audio_failed", "The sound server refused to record the computer's audio.");
      }
      // Stays in force for every start until it is cleared with std::nullopt.
      if (fail_start_) return common::Error("system_audio_failed", *fail_start_);
      clock = clock_;
    }
    // Without a clock no tick would ever come, so the start is refused instead of giving a silent
    // capture.
    if (!clock) return common::Error("system_audio_failed", "The simulated computer audio has no clock.");
    auto run = std::make_shared<Run>(std::move(on_buffer), clock->steady_now());
    {
      std::lock_guard<std::mutex> lock(mu_);
      runs_.push_back(run);
    }
    {
      // Holding the delivery lock makes a tick on another thread wait until the timer's id is
      // stored in the run.
      std::lock_guard<std::mutex> lock(run->delivery);
      schedule(*run, run, *clock);
    }
    return std::unique_ptr<SystemAudioCapture>(std::make_unique<Capture>(weak_from_this(), run, clock));
  }

  void set_status(SystemAudioStatus status) override {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
  }
  void set_format(uint32_t sample_rate, uint16_t channels) override {
    // Zeros are kept out because the channel count and the rate are used as divisors when buffers
    // are cut and filled.
    if (sample_rate == 0 || channels == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    format_ = {sample_rate, channels};
  }
  void set_tone(double frequency_hz, double amplitude) override {
    std::lock_guard<std::mutex> lock(mu_);
    frequency_ = frequency_hz;
    amplitude_ = amplitude;
  }
  void fail_start(std::optional<std::string> message) override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_start_ = std::move(message);
  }

  size_t feed(std::span<const float> interleaved) override {
    const Format format = current_format();
    // Integer division drops an unfinished last frame: 7 samples in stereo become 3 frames, 6
    // samples.
    const size_t whole = interleaved.size() / format.channels * format.channels;
    size_t handed = 0;
    // Walks a copy of the list, so mu_ is free while callbacks run and captures can be started or
    // released meanwhile.
    for (const auto& run : running_runs()) {
      std::lock_guard<std::mutex> lock(run->delivery);
      // A capture in the copied list may have been stopped before its lock was reached.
      if (run->stopped) continue;
      deliver(*run, interleaved.first(whole), format);
      ++handed;
    }
    return handed;
  }

  size_t running() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_.size();
  }
  size_t frames_delivered() const override { return frames_.load(); }
  void use_clock(std::shared_ptr<Clock> clock) override {
    std::lock_guard<std::mutex> lock(mu_);
    clock_ = std::move(clock);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"status", std::string(system_audio_status_name(status_))},
            {"rate", format_.rate},
            {"channels", format_.channels},
            {"frequency", frequency_},
            {"amplitude", amplitude_},
            {"failStart", fail_start_ ? nlohmann::json(*fail_start_) : nlohmann::json(nullptr)},
            {"captures", runs_.size()},
            {"frames", frames_.load()}};
  }

  // Keys are applied in turn, so when a later one is refused the earlier ones stay applied.
  common::Status control(const nlohmann::json& c) override {
    if (c.contains("status")) {
      const auto name = c.at("status").get<std::string>();
      std::optional<SystemAudioStatus> status;
      for (auto s : {SystemAudioStatus::Granted, SystemAudioStatus::Unsupported, SystemAudioStatus::Denied,
                     SystemAudioStatus::NotDetermined}) {
        if (system_audio_status_name(s) == name) status = s;
      }
      if (!status) return common::Error("invalid_control", "unknown system audio status " + name);
      set_status(*status);
    }
    if (c.contains("rate") || c.contains("channels")) {
      // A key left out keeps its present value: {"rate": 44100} on the default format gives 44100
      // Hz with 2 channels.
      const Format now = current_format();
      const auto rate = c.value("rate", now.rate);
      const auto channels = c.value("channels", now.channels);
      if (rate == 0 || channels == 0) return common::Error("invalid_control", "a format needs a rate and a channel");
      set_format(rate, channels);
    }
    if (c.contains("frequency") || c.contains("amplitude")) {
      // Both are written under one lock, so a tick reads a matching pair.
      std::lock_guard<std::mutex> lock(mu_);
      frequency_ = c.value("frequency", frequency_);
      amplitude_ = c.value("amplitude", amplitude_);
    }
    if (c.contains("failStart")) {
      const auto& f = c.at("failStart");
      fail_start(f.is_null() ? std::nullopt : std::optional<std::string>(f.get<std::string>()));
    }
    return common::ok_status();
  }

 private:
  // The handle given to the caller; there is no stop call here, destroying it is what ends the
  // capture.
  class Capture final : public SystemAudioCapture {
   public:
    Capture(std::weak_ptr<SimSystemAudioImpl> owner, std::shared_ptr<Run> run, std::shared_ptr<Clock> clock)
        : owner_(std::move(owner)), run_(std::move(run)), clock_(std::move(clock)) {}
    ~Capture() override {
      {
        std::lock_guard<std::mutex> lock(run_->delivery);
        // Getting the lock means no callback is under way, and the flag turns away any tick or
        // feed still waiting for it. Once the destructor returns, the callback is not called
        // again.
        run_->stopped = true;
        if (run_->timer) clock_->cancel(*run_->timer);
      }
      // If the simulator is already gone there is no list to leave, and no "stop" is recorded.
      if (auto owner = owner_.lock()) owner->released(run_);
    }

   private:
    const std::weak_ptr<SimSystemAudioImpl> owner_;
    const std::shared_ptr<Run> run_;
    const std::shared_ptr<Clock> clock_;
  };

  void released(const std::shared_ptr<Run>& run) {
    log_->record(FACILITY, {{"call", "stop"}});
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(runs_, run);
  }

  // The next tick of `run`; its delivery lock is held.
  void schedule(Run& run, const std::shared_ptr<Run>& handle, Clock& clock) {
    // Weak references let a pending timer outlast both the run and the simulator without keeping
    // either alive.
    std::weak_ptr<Run> weak_run = handle;
    std::weak_ptr<SimSystemAudioImpl> weak_self = weak_from_this();
    run.timer = clock.after(TICK, [weak_run, weak_self] {
      auto run = weak_run.lock();
      auto self = weak_self.lock();
      if (run && self) self->tick(run);
    });
  }

  // Hands `run` the tone it is owed by the clock, then waits for the next tick.
  void tick(const std::shared_ptr<Run>& run) {
    std::shared_ptr<Clock> clock;
    double frequency = 0;
    double amplitude = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      clock = clock_;
      frequency = frequency_;
      amplitude = amplitude_;
    }
    if (!clock) return;
    std::lock_guard<std::mutex> lock(run->delivery);
    if (run->stopped) return;
    const double owed_s = std::chrono::duration<double>(clock->steady_now() - run->started).count();
    const double tick_s = std::chrono::duration<double>(TICK).count();
    std::vector<float> buffer;
    // Compares against the time since the start, so a late tick catches up: 35 ms in with nothing
    // delivered, it hands over three buffers and leaves 5 ms owed. The 1e-9 absorbs rounding in
    // the summed seconds, which could otherwise hold back a buffer that is exactly due.
    while (run->delivered_s + tick_s <= owed_s + 1e-9) {
      // Read anew for each buffer, so a change of format takes effect even in the middle of
      // catching up.
      const Format format = current_format();
      // 48000 Hz gives 480 frames and 44100 Hz gives 441. At least one frame is made, since a very
      // low rate would round to none and the loop would never advance.
      const size_t frames = std::max<size_t>(1, static_cast<size_t>(std::lround(format.rate * tick_s)));
      buffer.assign(frames * format.channels, 0.0f);
      // Radians per frame: 440 Hz at 48000 Hz is about 0.0576. A frequency of 0 leaves the phase
      // where it is.
      const double advance = 2 * std::numbers::pi * frequency / format.rate;
      for (size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(amplitude * std::sin(run->phase));
        // The phase carries over to the next buffer, so the wave joins without a click; wrapping
        // it at a full turn keeps it small and precise.
        run->phase = std::fmod(run->phase + advance, 2 * std::numbers::pi);
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(f * format.channels), format.channels, v);
      }
      deliver(*run, buffer, format);
      // Counts the frames really made, not a flat 10 ms. At 11025 Hz a buffer holds 110 frames,
      // about 9.98 ms, and the shortfall adds up until an extra buffer makes it good.
      run->delivered_s += static_cast<double>(frames) / format.rate;
    }
    schedule(*run, run, *clock);
  }

  // With `run`'s delivery lock held.
  void deliver(Run& run, std::span<const float> samples, Format format) {
    if (samples.empty()) return;
    run.callback({.samples = samples, .sample_rate = format.rate, .channels = format.channels});
    // Adds up over captures: one stereo buffer of 960 samples counts 480 frames for each capture
    // that gets it.
    frames_ += samples.size() / format.channels;
  }

  Format current_format() const {
    std::lock_guard<std::mutex> lock(mu_);
    return format_;
  }
  std::vector<std::shared_ptr<Run>> running_runs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_;
  }

  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards everything below but frames_
  SystemAudioStatus status_ = SystemAudioStatus::NotDetermined;
  Format format_;
  double frequency_ = 440;
  double amplitude_ = 0.25;
  std::optional<std::string> fail_start_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::shared_ptr<Run>> runs_;
  // Atomic because deliver() runs under the lock of one run, and different runs may deliver at the
  // same time.
  std::atomic<size_t> frames_{0};
};

}  // namespace

std::shared_ptr<SimSystemAudio> make_system_audio(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimSystemAudioImpl>(std::move(log));
}

}  // namespace platform::sim
