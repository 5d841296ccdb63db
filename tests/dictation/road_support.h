// The dictation road in the assembled application, for the end-to-end and
// race tests: a signed-in App over the simulated desktop (a microphone that
// plays a short WAV file, the pasteboard, key events, sounds), the loopback
// speech service, account service and cloud API (token mints, cleanup,
// usage records), and a recorder of the events the windows hear.
//
//   RoadRig rig;                                  // one per test
//   rig.speech().set_script(RoadRig::says("hello world"));
//   rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
//   rig.press(HotkeyKind::Dictation);
//   rig.wait_for_audio(1);                        // the recognizer got audio of connection 1
//   rig.release();
//   ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
//
// The program reads the services' addresses once per process, so every rig
// of a process shares one speech service and one account service.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/session.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "history/recent.h"
#include "platform/sim/audio_host_sim.h"
#include "shell/shell_harness.h"
#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/signed_in.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/speech_server.h"

namespace roadtest {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using nlohmann::json;

inline constexpr const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
inline constexpr const char* TARGET_APP = "TextEdit";

inline testkit::AccountService& shared_account_service() {
  static auto* service = new testkit::AccountService();
  return *service;
}
inline testkit::SpeechServer& shared_speech_server() {
  static auto* server = new testkit::SpeechServer();
  return *server;
}

// The events of the road the windows hear, in order.
inline const std::vector<std::string>& road_events() {
  static const std::vector<std::string> names = {
      "start-recording", "stream-reset", "stop-and-process", "dictation-pasted", "dictation-copied", "command-mode-working",
      "command-mode-answer", "command-mode-pasted", "paste-complete", "speech-recovery", "offline-notice",
      "usage-session-complete", "asr-transcript"};
  return names;
}

struct Seen {
  std::string event;
  json payload;
  bool operator==(const Seen&) const = default;
};
inline void PrintTo(const Seen& s, std::ostream* os) { *os << s.event << " " << s.payload.dump(); }

class RoadRig {
 public:
  // `desktop`: the App's desktop instead of a fresh simulated one (its
  // simulation then stands behind the facilities it does not take from the
  // real desktop).
  // `windows`: desktop windows for the records (nothing: records only).
  // `speech_seconds`: the length of what the microphone plays.
  // `first`: extensions registered before everything else (the single-instance channel).
  explicit RoadRig(json settings = json::object(), std::shared_ptr<platform::Desktop> desktop = nullptr,
                   host::WindowBackendFactory windows = nullptr, double speech_seconds = 0.5,
                   std::vector<std::shared_ptr<host::Extension>> first = {}) {
    service_.server().clear_requests();
    env_.emplace_back("SORVANE_TEST_CONTROL_TOKEN", "road-test-token-0123456789abcdef");
    env_.emplace_back("SSL_CERT_FILE", service_.ca_file().string());
    env_.emplace_back("SORVANE_ACCOUNT_BASE_URL", service_.base_url());
    env_.emplace_back("SORVANE_SPEECH_BASE_URL", speech_.base_url());
    speech_.set_script(says("hello world"));
    shelltest::HarnessOptions options;
    options.settings = std::move(settings);
    options.desktop = std::move(desktop);
    options.windows = std::move(windows);
    options.first = std::move(first);
    options.before_start = [speech_seconds](const testkit::TempDir& home, platform::sim::SimDesktop& sim) {
      const auto wav = home.path() / "speech.wav";
      platform::sim::WavData data{16000, 1, std::vector<float>(static_cast<size_t>(16000 * speech_seconds), 0.0f)};
      for (size_t i = 0; i < data.samples.size(); ++i) data.samples[i] = (i % 40 < 20) ? 0.25f : -0.25f;
      ASSERT_TRUE(platform::sim::write_wav(wav, data));
      sim.audio().set_devices({{.name = "Test Mic", .wav = wav, .format = platform::SampleFormat::I16,
                                .buffer_frames = 160, .realtime = false}});
      sim.audio().set_default("Test Mic");
      sim.workspace().set_frontmost(platform::RunningApplication{TARGET_APP, "com.apple.TextEdit", 700});
    };
    shell_ = std::make_unique<shelltest::ShellHarness>(std::move(options));
    for (const auto& name : road_events()) {
      shell_->app().listen(name, [this, name](const json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({name, payload});
      });
    }
    sign_in();
  }
  ~RoadRig() { shell_.reset(); }
  // The application exits (and is gone: app() and sim() may not be used
  // after); the services and what was seen stay.
  void quit() { shell_.reset(); }

  // A speech service that commits `text` when the audio ends.
  static testkit::SpeechScript says(const std::string& text) {
    testkit::SpeechScript script;
    script.on_open = {testkit::SpeechStep::session_started()};
    script.on_final_commit = {testkit::SpeechStep::committed(text)};
    return script;
  }

  host::App& app() { return shell_->app(); }
  shelltest::ShellHarness& shell() { return *shell_; }
  platform::sim::SimDesktop& sim() { return shell_->sim(); }
  testkit::CloudApi& cloud() { return cloud_; }
  testkit::SpeechServer& speech() { return speech_; }
  dictation::DictationState& dictation() { return dictation::state(app()); }

  void press(HotkeyKind kind) {
    shell_->on_main([this, kind] { dictation::handle_hotkey_pressed(app(), kind); });
  }
  void release() {
    shell_->on_main([this] { dictation::handle_hotkey_released(app()); });
  }
  // Connections made from now on count from here.
  size_t connections() const { return speech_.connections().size(); }
  // The recognizer's connection number `n` (from 1, counted over the process) got audio.
  bool wait_for_audio(size_t n) {
    return speech_.wait_until([n](const auto& c) { return c.size() >= n && c[n - 1].audio_chunks > 0; }, 10s);
  }
  // A whole dictation of session `id`: press, audio, release.
  void dictate(HotkeyKind kind = HotkeyKind::Dictation) {
    const size_t before = connections();
    press(kind);
    ASSERT_TRUE(wait_for_audio(before + 1));
    release();
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<Seen> seen(const std::string& event) {
    std::vector<Seen> out;
    for (auto& s : seen()) {
      if (s.event == event) out.push_back(s);
    }
    return out;
  }
  bool wait_for(const std::string& event, const json& payload, std::chrono::milliseconds deadline = 15s) {
    return testkit::eventually(
        [&] {
          for (const auto& s : seen()) {
            if (s.event == event && s.payload == payload) return true;
          }
          return false;
        },
        deadline);
  }

  // The recent history as the signed-in user sees it, newest first.
  std::vector<history::recent::Record> history() {
    auto state = app().state<history::HistoryState>();
    EXPECT_TRUE(state->wait_for_pending_writes(5s));
    auto held = history::recent::lock(*state);
    return history::recent::list(held, std::string(ALICE));
  }
  // The text the simulated pasteboard holds as plain text.
  std::optional<std::string> pasteboard_text() { return sim().pasteboard().string_for_type("public.utf8-plain-text"); }
  // Command-V strokes typed so far.
  size_t pastes_typed() {
    size_t n = 0;
    for (const auto& k : sim().key_events().posted()) {
      if (k.virtual_key == 9 && k.down) ++n;
    }
    return n;
  }
  // Sounds played so far, by file name ("start.wav", ...).
  std::vector<std::string> sounds() {
    std::vector<std::string> out;
    for (const auto& c : sim().calls("sounds")) {
      if (c.value("call", "") != "play") continue;
      out.push_back(std::filesystem::path(c.value("file", "")).filename().string());
    }
    return out;
  }
  std::vector<json> cleanup_bodies() {
    std::vector<json> out;
    for (const auto& r : cloud_.cleanup_requests()) out.push_back(json::parse(r.body));
    return out;
  }

 private:
  void sign_in() {
    ASSERT_TRUE(testkit::sign_in_broker(app(), sim().keychain(), service_, cloud_, ALICE));
  }

  std::deque<testkit::ScopedEnv> env_;
  testkit::AccountService& service_ = shared_account_service();
  testkit::SpeechServer& speech_ = shared_speech_server();
  testkit::CloudApi cloud_{service_.ca()};
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace roadtest
