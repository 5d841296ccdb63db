// A meeting recorded through the page's commands with the program's own
// capture, for the recorder's tests: the simulated microphone plays a tone
// in step with the App's clock, a stand-in delivers the computer's audio on
// the same clock, and the test moves the clock tick by tick. With `cloud` the
// user is signed in to a loopback maker API (cloud_api()), whose
// transcription stands in for the cloud's, and a cloud recording's live
// captions stream to a loopback speech service (speech()) that says nothing
// and closes at the final commit unless scripted otherwise.
//
//   testkit::CaptureApp app({.cloud = true, .settings = {{"meetingAudioRetention", "none"}}});
//   const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
//   for (int k = 0; k < 30; ++k) app.tick();
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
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
#include "support/cloud_api.h"
#include "support/cloud_recording_sign_in.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/quiet_meeting_areas.h"
#include "support/sim_desktop.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The computer's audio as a stand-in: a block of 1,600 samples of `value`
// every 100 ms of the clock, or a start that fails.
class StandInComputerAudio {
 public:
  StandInComputerAudio(std::shared_ptr<ManualClock> clock, bool works)
      : clock_(std::move(clock)), works_(works) {}

  // Captures started and not stopped yet.
  int live() const { return *live_; }

  recorder::SystemAudioStart starter() {
    return [this](host::App&, recorder::system_audio::Callback on_samples)
               -> common::Result<recorder::system_audio::Capture> {
      if (!works_) return common::Error("system_audio_failed", "The sound server has no monitor source.");
      auto tap = std::make_unique<Tap>();
      auto feed = tap->feed;
      feed->on_samples = std::move(on_samples);
      feed->clock = clock_;
      feed->live = live_;
      ++*live_;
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
    std::shared_ptr<std::atomic<int>> live;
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
      --*feed->live;
    }
  };
  std::shared_ptr<ManualClock> clock_;
  bool works_;
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

// The microphone's file: a 440 Hz tone for `tone_seconds`, then silence, 10 s
// in all (longer than any test records), 48 kHz stereo floats. Made once per
// length in a process, and read only; empty when it could not be written.
inline fs::path tone_file(double tone_seconds) {
  static std::mutex mu;
  static const TempDir dir;
  static std::map<double, fs::path> made;
  std::lock_guard lock(mu);
  if (auto it = made.find(tone_seconds); it != made.end()) return it->second;
  platform::sim::WavData tone{.sample_rate = 48000, .channels = 2};
  tone.samples.resize(2 * 48000 * 10, 0.0f);
  for (int i = 0; i < 48000 * tone_seconds && i < 48000 * 10; ++i) {
    const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
    tone.samples[2 * i] = v;
    tone.samples[2 * i + 1] = v;
  }
  const fs::path path = dir.path() / ("tone-" + std::to_string(made.size()) + ".wav");
  if (!platform::sim::write_wav(path, tone, true)) return {};
  return made[tone_seconds] = path;
}

struct CaptureOptions {
  bool computer_audio = true;
  uint64_t max_samples = recorder::MAX_SAMPLES;
  // The microphone's tone lasts this long; silence follows.
  double tone_seconds = 10;
  // Signed in to a loopback maker API rather than with a bare user id.
  bool cloud = false;
  // "settings.json" as the App starts.
  nlohmann::json settings = nullptr;
};

class CaptureApp : public MeetingPageShell {
 public:
  static constexpr const char* USER = "user-c";

  explicit CaptureApp(CaptureOptions options = {}) : computer_(clock_, options.computer_audio) {
    use_desktop(sim_desktop(clock_));
    if (!options.settings.is_null()) write_file(data_dir() / "settings.json", options.settings.dump(2));
    const fs::path tone = tone_file(options.tone_seconds);
    EXPECT_FALSE(tone.empty()) << "the tone could not be written";
    sim().audio().set_devices({{.name = "Desk Mic", .wav = tone}});
    sim().audio().set_default("Desk Mic");
    host::Builder builder;
    auto states = [this, options](host::Builder& b) {
      b.manage(std::make_shared<recorder::RecorderState>(recorder::capture_starter(
          {.max_samples = options.max_samples, .system_audio = computer_.starter()})));
      manage_quiet_meeting_areas(b);
    };
    shell::assemble(builder, {.desktop = desktop(), .states = states});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto& gateway = *app().state<account::GatewayState>();
    if (options.cloud) {
      ca_ = std::make_unique<TlsTestCa>();
      cloud_ = std::make_unique<CloudApi>(*ca_);
      speech_ = std::make_unique<SpeechServer>(*ca_);
      SpeechScript quiet;
      quiet.on_final_commit = {SpeechStep::close(1000)};
      speech_->set_script(quiet);
      sign_in_for_cloud_recording(app(), *ca_, *cloud_, *speech_, USER, "cap-c");
    } else {
      account::account_gate::testing::sign_in_as(gateway, std::string(USER));
    }
    page_client().listen("meeting-recorder");
    page_client().listen("meeting-recorder-paused");
    page_client().listen("meeting-updated");
  }
  ~CaptureApp() {
    recorder::stop(app());
    close_main_page();
    stop();
  }
  CloudApi& cloud_api() { return *cloud_; }
  SpeechServer& speech() { return *speech_; }
  fs::path owner_dir() { return *app().state<meetings::MeetingStore>()->owner_dir(USER); }
  fs::path folder(const std::string& id) override { return owner_dir() / id; }
  std::vector<std::string> meeting_folders() {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(owner_dir(), ec)) ids.push_back(e.path().filename().string());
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
  //
  // The time moves only once the capture's tick loop waits for the tick on
  // the clock. Its wake-up then runs after the sources' deliveries due at
  // the same time, so the tick takes all of them; a loop that came to wait
  // after the time moved would take at once, while this thread is still
  // delivering, and read a part of the tick.
  nlohmann::ordered_json tick() {
    // Due a tick from now: each computer's-audio stand-in's next block, and the loop's wake-up.
    const bool waiting = eventually(
        [&] { return clock_->pending(100ms) > static_cast<size_t>(computer_.live()); }, 5s);
    EXPECT_TRUE(waiting) << "the tick loop never waited for the tick";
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
  std::unique_ptr<TlsTestCa> ca_;
  std::unique_ptr<CloudApi> cloud_;
  std::unique_ptr<SpeechServer> speech_;
  StandInComputerAudio computer_;
  std::vector<nlohmann::ordered_json> kept_;
};


}  // namespace testkit
