// The computer's audio from the private sound server of the test session
// (scripts/session-services.sh), whose default sink is "sorvane_speakers": a
// tone played to the default output comes back through its monitor.
#include "platform/pulse_system_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "platform/sim/audio_host_sim.h"
#include "recorder/system_audio.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* PAPLAY = "/usr/bin/paplay";
constexpr const char* PACTL = "/usr/bin/pactl";

// The capture's buffers at 16 kHz mono, as a recording gets them.
struct Heard {
  std::mutex mu;
  std::optional<recorder::system_audio::Resampler> resampler;
  uint32_t rate = 0;
  std::vector<int16_t> samples;
  SystemAudioCallback callback() {
    return [this](const SystemAudioBuffer& b) {
      std::lock_guard lock(mu);
      if (b.sample_rate != rate) {
        rate = b.sample_rate;
        resampler.emplace(rate);
      }
      resampler->push(b.samples, b.channels, samples);
    };
  }
  std::vector<int16_t> copy() {
    std::lock_guard lock(mu);
    return samples;
  }
};

TEST(PulseSystemAudio, RecordsWhatTheDefaultOutputPlaysThroughItsMonitor) {
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) {
    GTEST_SKIP() << "no private sound server (run inside scripts/session-services.sh)";
  }
  auto audio = pulse_system_audio();
  ASSERT_EQ(audio->status(), SystemAudioStatus::Granted);
  Heard heard;
  auto capture = audio->start(heard.callback());
  ASSERT_TRUE(capture) << capture.error().message;

  // The stream says what it is.
  auto listing = testkit::ChildProcess::spawn({{PACTL, "list", "source-outputs"}});
  ASSERT_TRUE(listing->wait_exit(10s));
  EXPECT_NE(listing->stdout_text().find("Meeting computer audio"), std::string::npos) << listing->stdout_text();

  testkit::TempDir dir;
  const auto wav = dir.path() / "tone.wav";
  // 0.4 s of tone: over 4,000 loud samples at 16 kHz, twice what is waited for.
  sim::WavData tone{44100, 2, {}};
  for (int i = 0; i < 44100 * 2 / 5; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1200 * i / 44100.0));
    tone.samples.insert(tone.samples.end(), {v, v});
  }
  ASSERT_TRUE(sim::write_wav(wav, tone));
  auto player = testkit::ChildProcess::spawn({{PAPLAY, wav.string()}});
  const auto played = player->wait_exit(15s);
  ASSERT_TRUE(played && played->code == 0) << player->stderr_text();

  // Wait for audio loud enough to be the tone, then find it by its frequency.
  auto loud = [&] {
    const auto got = heard.copy();
    return std::count_if(got.begin(), got.end(), [](int16_t s) { return std::abs(s) > 8000; }) > 2000;
  };
  ASSERT_TRUE(testkit::eventually(loud, 10s)) << heard.copy().size() << " samples, none loud";
  capture->reset();
  const auto got = heard.copy();
  EXPECT_GT(testkit::tone_power(got, 16000, 1200), 100 * testkit::tone_power(got, 16000, 700));
}

TEST(PulseSystemAudio, WithoutASoundServerThereIsNothingToRecord) {
  testkit::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/sorvane/native");
  auto audio = pulse_system_audio();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(audio->status(), SystemAudioStatus::Unsupported);
  auto capture = audio->start([](const SystemAudioBuffer&) {});
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().code, "system_audio_unsupported");
  EXPECT_NE(capture.error().message.find("needs a PulseAudio or PipeWire sound server"), std::string::npos)
      << capture.error().message;
}

}  // namespace
}  // namespace platform
