// A meeting recorded on the test session's sound server
// (scripts/session-services.sh): one tone played into the microphone's feed
// and another played to the default output both land in the recording, the
// second through the output's monitor, each found by its frequency.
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
#include "support/eventually.h"
#include "support/meeting_page_shell.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"
#include "support/x11_sound_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PAPLAY = "/usr/bin/paplay";
constexpr const char* PACTL = "/usr/bin/pactl";
constexpr const char* USER = "user-sound";

class SoundApp : public testkit::MeetingPageShell {
 public:
  explicit SoundApp(std::shared_ptr<platform::Desktop> desktop) {
    use_desktop(std::move(desktop));
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::string(USER));
  }
  ~SoundApp() {
    recorder::stop(app());
    close_main_page();
    stop();
  }
  fs::path folder(const std::string& id) override {
    return *app().state<meetings::MeetingStore>()->owner_dir(USER) / id;
  }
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
  auto ticks = [&] {
    auto state = app.app().state<recorder::RecorderState>();
    auto levels = state->with_slot([](auto& slot) { return slot ? slot->levels : nullptr; });
    if (!levels) return size_t{0};
    std::lock_guard lock(levels->mu);
    return levels->ticks.size();
  };
  const size_t after = ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return ticks() >= after; }, 10s)) << "the recording stopped ticking";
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

}  // namespace
