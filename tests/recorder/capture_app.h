// A meeting recorder in-process with the program's own capture, driven
// through the main window's page: the simulated microphone plays a 440 Hz
// tone in step with the App's manual clock, a stand-in delivers the
// computer's audio (a constant) on the same clock, and a test moves the clock
// tick by tick.
//
//   testkit::CaptureApp app;                        // signed in as CAPTURE_USER
//   auto id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
//   auto event = app.tick();                        // one 100 ms tick's "meeting-recorder"
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "platform/sim/audio_host_sim.h"
#include "platform/sim/desktop_sim.h"
#include "platform/time_limit.h"
#include "recorder/capture.h"
#include "recorder/recorder_state.h"
#include "recorder/recording.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"

namespace testkit {

using namespace std::chrono_literals;

inline constexpr const char* CAPTURE_USER = "user-c";

// The computer's audio as a stand-in: a block of 1,600 samples of `value`
// every 100 ms of the clock, or a start that fails.
class StandInComputerAudio {
 public:
  StandInComputerAudio(std::shared_ptr<ManualClock> clock, bool works)
      : clock_(std::move(clock)), works_(works) {}

  recorder::SystemAudioStart starter() {
    return [this](host::App&, recorder::system_audio::Callback on_samples)
               -> common::Result<recorder::system_audio::Capture> {
      if (!works_) return common::Error("system_audio_failed", "The sound server has no monitor source.");
      auto tap = std::make_unique<Tap>();
      auto feed = tap->feed;
      feed->on_samples = std::move(on_samples);
      feed->clock = clock_;
      feed->schedule();
      return recorder::system_audio::Capture(std::move(tap));
    };
  }

 private:
  struct Feed : std::enable_shared_from_this<Feed> {
    std::mutex mu;
    bool stopped = false;
    recorder::system_audio::Callback on_samples;
    std::shared_ptr<ManualClock> clock;
    void schedule() {
      clock->after(100ms, [self = shared_from_this()] {
        std::lock_guard lock(self->mu);
        if (self->stopped) return;
        const std::vector<int16_t> block(1600, 1000);
        self->on_samples(block);
        self->schedule();
      });
    }
  };
  struct Tap : platform::SystemAudioCapture {
    std::shared_ptr<Feed> feed = std::make_shared<Feed>();
    ~Tap() override {
      std::lock_guard lock(feed->mu);
      feed->stopped = true;
    }
  };
  std::shared_ptr<ManualClock> clock_;
  bool works_;
};

struct CaptureOptions {
  bool computer_audio = true;
  uint64_t max_samples = recorder::MAX_SAMPLES;
};

class CaptureApp : public MeetingPageShell {
 public:
  explicit CaptureApp(CaptureOptions options = {}) : computer_(clock_, options.computer_audio) {
    use_desktop(sim_desktop(clock_));
    // A 440 Hz tone, 48 kHz stereo floats, longer than any test records.
    platform::sim::WavData tone{.sample_rate = 48000, .channels = 2};
    for (int i = 0; i < 48000 * 10; ++i) {
      const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
      tone.samples.push_back(v);
      tone.samples.push_back(v);
    }
    EXPECT_TRUE(platform::sim::write_wav(dir_.path() / "tone.wav", tone, true));
    sim().audio().set_devices({{.name = "Desk Mic", .wav = dir_.path() / "tone.wav"}});
    sim().audio().set_default("Desk Mic");
    host::Builder builder;
    auto states = [this, options](host::Builder& b) {
      b.manage(std::make_shared<recorder::RecorderState>(recorder::capture_starter(
          {.max_samples = options.max_samples, .system_audio = computer_.starter()})));
    };
    shell::assemble(builder, {.desktop = desktop(), .states = states});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::string(CAPTURE_USER));
    page_client().listen("meeting-recorder");
    page_client().listen("meeting-recorder-paused");
    page_client().listen("meeting-updated");
  }
  ~CaptureApp() override {
    recorder::stop(app());
    close_main_page();
    stop();
  }
  std::filesystem::path owner_dir() { return *app().state<meetings::MeetingStore>()->owner_dir(CAPTURE_USER); }
  std::filesystem::path folder(const std::string& id) override { return owner_dir() / id; }
  std::vector<std::string> meeting_folders() {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(owner_dir(), ec)) ids.push_back(e.path().filename().string());
    return ids;
  }

  // The next event of that name (others are kept for later), keys in the order sent.
  std::optional<nlohmann::ordered_json> next(const std::string& name, std::chrono::milliseconds within = 5s) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if ((*it)["event"] == name) {
        auto found = (*it)["payload"];
        kept_.erase(it);
        return found;
      }
    }
    const platform::TimeLimit limit(nullptr, within);
    while (!limit.passed()) {
      auto text = page_client().next_event_text(limit.left());
      if (!text) break;
      auto event = nlohmann::ordered_json::parse(*text);
      if (event["event"] == name) return event["payload"];
      kept_.push_back(std::move(event));
    }
    return std::nullopt;
  }
  // Moves the clock one tick and answers that tick's event.
  nlohmann::ordered_json tick() {
    clock_->advance(100ms);
    auto event = next("meeting-recorder");
    EXPECT_TRUE(event) << "no tick";
    return event ? *event : nlohmann::ordered_json();
  }
  size_t level_entries() {
    auto state = app().state<recorder::RecorderState>();
    auto levels = state->with_slot([](auto& slot) { return slot ? slot->levels : nullptr; });
    if (!levels) return 0;
    std::lock_guard lock(levels->mu);
    return levels->ticks.size();
  }

  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  StandInComputerAudio computer_;
  TempDir dir_;
  std::vector<nlohmann::ordered_json> kept_;
};

}  // namespace testkit
