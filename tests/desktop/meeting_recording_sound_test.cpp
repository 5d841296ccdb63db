// Meetings recorded on the test session's sound server
// (scripts/session-services.sh): one tone played into the microphone's feed
// and another played to the default output both land in the recording, the
// second through the output's monitor, each found by its frequency; and a
// sentence spoken by espeak-ng into the microphone reaches a cloud
// recording's realtime speech stand-in block by block, exactly as
// "audio.wav" keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "platform/sim/audio_host_sim.h"
#include "recorder/recording.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/meeting_page_shell.h"
#include "support/process.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"
#include "support/tone_power.h"
#include "support/x11_sound_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PAPLAY = "/usr/bin/paplay";
constexpr const char* PACTL = "/usr/bin/pactl";
constexpr const char* ESPEAK = "/usr/bin/espeak-ng";
constexpr const char* USER = "user-sound";

// With `cloud`: signed in at a loopback maker API, a cloud recording's
// captions streaming to a loopback speech service (speech()).
class SoundApp : public testkit::MeetingPageShell {
 public:
  explicit SoundApp(std::shared_ptr<platform::Desktop> desktop, bool cloud = false) {
    use_desktop(std::move(desktop));
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto& gateway = *app().state<account::GatewayState>();
    if (!cloud) {
      account::account_gate::testing::sign_in_as(gateway, std::string(USER));
      return;
    }
    ca_ = std::make_unique<testkit::TlsTestCa>();
    cloud_ = std::make_unique<testkit::CloudApi>(*ca_);
    speech_ = std::make_unique<testkit::SpeechServer>(*ca_);
    auto client = gateway.client_options();
    client.ca_file = ca_->ca_file().string();
    gateway.set_client_options(client);
    cloud_->accept_capability("cap-sound");
    account::account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = USER;
    config.sorvane_api_url = cloud_->maker_url();
    config.sorvane_capability = "cap-sound";
    gateway.update(config);
    app().state<recorder::RecorderState>()->set_live_captions(
        {.base_url = speech_->base_url(), .socket = {.ca_file = ca_->ca_file().string()}});
  }
  ~SoundApp() override {
    recorder::stop(app());
    EXPECT_TRUE(testkit::eventually([&] { return !recorder::is_active(app()); }, 30s));
    close_main_page();
    stop();
  }
  fs::path folder(const std::string& id) override {
    return *app().state<meetings::MeetingStore>()->owner_dir(USER) / id;
  }
  testkit::SpeechServer& speech() { return *speech_; }
  size_t ticks() {
    auto levels = app().state<recorder::RecorderState>()->with_slot(
        [](auto& slot) { return slot ? slot->levels : nullptr; });
    if (!levels) return 0;
    std::lock_guard lock(levels->mu);
    return levels->ticks.size();
  }

 private:
  std::unique_ptr<testkit::TlsTestCa> ca_;
  std::unique_ptr<testkit::CloudApi> cloud_;
  std::unique_ptr<testkit::SpeechServer> speech_;
};

fs::path tone_file(const fs::path& dir, double hz) {
  platform::sim::WavData tone{48000, 2, {}};
  for (int i = 0; i < 48000 * 3 / 2; ++i) {
    const auto v = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    tone.samples.insert(tone.samples.end(), {v, v});
  }
  const auto path = dir / ("tone-" + std::to_string(static_cast<int>(hz)) + ".wav");
  EXPECT_TRUE(platform::sim::write_wav(path, tone));
  return path;
}

std::string listing(const char* what) {
  auto run = testkit::ChildProcess::spawn({{PACTL, "list", what}});
  return run && run->wait_exit(10s) ? run->stdout_text() : "";
}

TEST(MeetingRecordingSoundTest, AToneIntoTheMicrophoneAndAnotherToTheSpeakersAreBothRecorded) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  for (const char* tool : {PAPLAY, PACTL}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testkit::TempDir dir;
  const auto voice = tone_file(dir.path(), 700);
  const auto call = tone_file(dir.path(), 1700);

  SoundApp app(desktop);
  const json started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];
  EXPECT_EQ(started["notice"], nullptr) << "the default output's monitor did not start";

  // The sound server shows both streams by what they are.
  const std::string streams = listing("source-outputs");
  EXPECT_NE(streams.find("Meeting microphone"), std::string::npos) << streams;
  EXPECT_NE(streams.find("Meeting computer audio"), std::string::npos) << streams;

  auto speaking = testkit::ChildProcess::spawn({{PAPLAY, "--device=sorvane_mic_feed", voice.string()}});
  auto other_side = testkit::ChildProcess::spawn({{PAPLAY, call.string()}});
  for (auto* player : {speaking.get(), other_side.get()}) {
    const auto done = player->wait_exit(20s);
    ASSERT_TRUE(done && done->code == 0) << player->stderr_text();
  }
  // Half a second more of recording after the tones, then stop and wait for the finished file.
  const size_t after = app.ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return app.ticks() >= after; }, 10s)) << "the recording stopped ticking";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));

  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->sample_rate, 16000u);
  std::vector<int16_t> samples;
  for (float s : wav->samples) samples.push_back(static_cast<int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767));
  const double silence = testkit::tone_power(samples, 16000, 1200);
  EXPECT_GT(testkit::tone_power(samples, 16000, 700), 20 * silence) << "the microphone's tone is not in the recording";
  EXPECT_GT(testkit::tone_power(samples, 16000, 1700), 20 * silence) << "the speakers' tone is not in the recording";
  EXPECT_EQ(app.record(id)->status, "ready");
}

TEST(MeetingRecordingSoundTest, ASpokenSentenceIntoTheMicrophoneReachesTheSpeechServiceAsTheRecordedBlocks) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  for (const char* tool : {PAPLAY, ESPEAK}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/lib.sh installs it)";
  }
  testkit::TempDir dir;
  const auto spoken = dir.path() / "spoken.wav";
  auto speak = testkit::ChildProcess::spawn(
      {{ESPEAK, "-w", spoken.string(), "Shall we start with the budget for the next quarter?"}});
  const auto made = speak->wait_exit(20s);
  ASSERT_TRUE(made && made->code == 0) << speak->stderr_text();

  SoundApp app(desktop, /*cloud=*/true);
  testkit::SpeechScript script;
  script.on_open = {testkit::SpeechStep::session_started()};
  script.on_final_commit = {testkit::SpeechStep::committed_words(
      "Shall we start with the budget?", json::array({{{"type", "word"}, {"start", 0.5}, {"end", 2.0}}}))};
  app.speech().set_script(script);
  const json started = app.ok("meeting_record_start", {{"systemAudio", false}, {"mode", "cloud"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];

  auto player = testkit::ChildProcess::spawn({{PAPLAY, "--device=sorvane_mic_feed", spoken.string()}});
  const auto played = player->wait_exit(20s);
  ASSERT_TRUE(played && played->code == 0) << player->stderr_text();
  const size_t after = app.ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return app.ticks() >= after; }, 10s)) << "the recording stopped ticking";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 30s));

  const auto seen = app.speech().connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].final_commit);
  for (const auto& frame : seen[0].frames) {
    if (frame.value("commit", true)) continue;
    ASSERT_EQ(frame["audio_base_64"].get<std::string>().size(), 4268u) << "not one 100 ms block a frame";
  }
  // The service heard what the recording keeps, sample for sample, and it is speech, not silence.
  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  const auto& pcm = seen[0].pcm;
  ASSERT_EQ(pcm.size(), wav->samples.size());
  size_t loud_blocks = 0;
  for (size_t b = 0; b + 1600 <= pcm.size(); b += 1600) {
    double sum = 0;
    for (size_t i = b; i < b + 1600; ++i) {
      ASSERT_NEAR(pcm[i] / 32768.0, wav->samples[i], 2.0 / 32768) << i;
      sum += double(pcm[i]) * pcm[i];
    }
    if (std::sqrt(sum / 1600) / 32768 > 0.01) ++loud_blocks;
  }
  EXPECT_GE(loud_blocks, 10u) << "less than a second of the sentence was heard";
  EXPECT_NE(app.record(id)->status, "recording");
}

}  // namespace
