// A meeting recorded on the test session's sound server
// (scripts/session-services.sh): one tone played into the microphone's feed
// and another played to the default output both land in the recording, the
// second through the output's monitor, each found by its frequency. On a
// server whose only device is a microphone (no output, so no monitor) the
// computer's audio reads "unsupported" and a recording is the microphone's
// alone, with its notice; and a sentence spoken by espeak-ng into the
// microphone reaches a cloud recording's realtime speech stand-in block by
// block, exactly as "audio.wav" keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "platform/sim/audio_host_sim.h"
#include "recorder/recording.h"
#include "recorder/texts.h"
#include "support/desktop_meeting_app.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"
#include "support/x11_sound_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PAPLAY = "/usr/bin/paplay";
constexpr const char* PACTL = "/usr/bin/pactl";
constexpr const char* PULSEAUDIO = "/usr/bin/pulseaudio";
constexpr const char* ESPEAK = "/usr/bin/espeak-ng";
using SoundApp = testkit::DesktopMeetingApp;

// Half a second of a tone: each is found by its frequency, which that much shows plainly.
fs::path tone_file(const fs::path& dir, double hz) {
  platform::sim::WavData tone{48000, 2, {}};
  for (int i = 0; i < 48000 / 2; ++i) {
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

// The 16 kHz samples of a finished recording; none when it can't be read.
std::vector<int16_t> recorded(const fs::path& folder) {
  auto wav = platform::sim::read_wav(folder / "audio.wav");
  std::vector<int16_t> samples;
  if (!wav || wav->sample_rate != 16000u || wav->channels != 1) return samples;
  for (float s : wav->samples) samples.push_back(static_cast<int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767));
  return samples;
}

// A sound server of the test's own with no output at all, so no monitor
// source: its one device is a microphone hearing a steady 440 Hz tone.
class MicrophoneOnlyServer {
 public:
  MicrophoneOnlyServer() {
    const fs::path config = dir_.path() / "default.pa";
    {
      std::ofstream out(config);
      out << "load-module module-native-protocol-unix socket=" << (dir_.path() / "native").string()
          << " auth-anonymous=1\n"
          << "load-module module-sine-source source_name=lone_microphone rate=48000 frequency=440\n"
          << "set-default-source lone_microphone\n";
    }
    const std::string d = dir_.str();
    server_ = testkit::ChildProcess::spawn(
        {.argv = {PULSEAUDIO, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                  "--system=no", "-n", "-F", config.string()},
         .env = {{"HOME", d}, {"XDG_RUNTIME_DIR", d}, {"XDG_CONFIG_HOME", d}, {"PULSE_RUNTIME_PATH", d},
                 {"PULSE_STATE_PATH", d}},
         // Off the session's bus, where the session's own server holds the sound server's name.
         .unset_env = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"},
         .pipe_stdin = false});
    address_ = "unix:" + (dir_.path() / "native").string();
  }
  // Once the server answers (bounded).
  bool answers() {
    return testkit::eventually(
        [&] {
          auto info = testkit::ChildProcess::spawn({.argv = {PACTL, "info"}, .env = {{"PULSE_SERVER", address_}}});
          if (!info) return false;
          const auto done = info->wait_exit(5s);
          return done && done->exited && done->code == 0;
        },
        15s);
  }
  const std::string& address() const { return address_; }
  std::string log() const { return server_ ? server_->stderr_text() : "not started"; }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<testkit::ChildProcess> server_;
  std::string address_;
};

TEST(MeetingRecordingSoundTest, WithNoMonitorSourceTheComputerAudioIsUnsupportedAndTheMicrophoneRecordsAlone) {
  std::string why;
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) GTEST_SKIP() << "no private sound server";
  for (const char* tool : {PULSEAUDIO, PACTL}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  MicrophoneOnlyServer server;
  ASSERT_TRUE(server.answers()) << server.log();
  // The program's clients find the sound server by PULSE_SERVER, as in a user's session.
  testkit::ScopedEnv pulse("PULSE_SERVER", server.address());
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;

  SoundApp app(desktop);
  EXPECT_EQ(app.ok("meeting_system_audio_status"), "unsupported");
  const json started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];
  EXPECT_EQ(started["notice"], std::string(recorder::texts::MICROPHONE_ONLY));
  EXPECT_EQ(app.ok("meeting_recorder_active"), (json{{"meetingId", id}, {"paused", false}, {"systemAudio", false}}));
  EXPECT_EQ(app.record(id)->speakers, (std::vector<meetings::Speaker>{{"s1", std::nullopt}}));
  // Half a second of it: the microphone's tone shows plainly in that much.
  ASSERT_TRUE(testkit::eventually([&] { return app.recorded_ticks() >= 5; }, 10s)) << "the recording isn't ticking";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  EXPECT_EQ(app.record(id)->status, "ready");

  // The microphone's tone is in the file.
  const auto samples = recorded(app.folder(id));
  ASSERT_GE(samples.size(), 5u * 1600);
  EXPECT_GT(testkit::tone_power(samples, 16000, 440), 20 * testkit::tone_power(samples, 16000, 1200))
      << "the microphone's tone is not in the recording";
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
  auto ticks = [&] { return app.recorded_ticks(); };
  const size_t after = ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return ticks() >= after; }, 10s)) << "the recording stopped ticking";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));

  const auto samples = recorded(app.folder(id));
  ASSERT_FALSE(samples.empty());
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
      {{ESPEAK, "-w", spoken.string(), "Shall we start with the budget?"}});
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
  const size_t after = app.recorded_ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return app.recorded_ticks() >= after; }, 10s)) << "the recording stopped ticking";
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
