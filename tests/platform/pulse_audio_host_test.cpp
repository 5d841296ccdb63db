#include "platform/pulse_audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The desktop's sound server may or may not run here. Either way the answers
// come within their budget; with a server, the devices are listed and the
// default input (when there is one) opens and delivers audio.
TEST(PulseAudioHost, ListsDevicesAndOpensTheDefaultInputWhereOneExists) {
  auto audio = pulse_audio_host();
  const auto began = std::chrono::steady_clock::now();
  auto devices = audio->devices();
  auto def = audio->default_input();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  if (!devices) {
    EXPECT_EQ(devices.error().code, "enumeration_failed");
    EXPECT_FALSE(devices.error().message.empty());
    EXPECT_FALSE(def);
    GTEST_SKIP() << "no sound server: " << devices.error().message;
  }
  for (const auto& d : *devices) EXPECT_FALSE(d.id.empty());
  if (!def) GTEST_SKIP() << "the sound server has no default input";
  auto config = audio->default_input_config(*def);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_GT(config->sample_rate, 0u);
  EXPECT_GT(config->channels, 0u);
  std::atomic<size_t> samples{0};
  auto stream = audio->build_input_stream(
      *def, *config,
      [&](const AudioBuffer& buffer) { std::visit([&](auto span) { samples += span.size(); }, buffer); },
      [](const StreamError&) {});
  ASSERT_TRUE(stream) << stream.error().message;
  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(testkit::eventually([&] { return samples.load() > 0; }, 3s));
  stream->reset();
}

// A stream asks the server for buffers of the length its config names (a
// recording's microphone, 50 ms) or the shortest (a dictation's, about 10 ms),
// so a recording wakes a fifth as often.
TEST(PulseAudioHost, EachStreamGetsBuffersOfTheLengthItAsksFor) {
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) {
    GTEST_SKIP() << "no private sound server (run inside scripts/session-services.sh)";
  }
  auto audio = pulse_audio_host();
  auto def = audio->default_input();
  ASSERT_TRUE(def);
  auto config = audio->default_input_config(*def);
  ASSERT_TRUE(config) << config.error().message;
  // The median buffer's length in ms over a second of audio.
  auto median_ms = [&](std::chrono::milliseconds asked) {
    InputConfig c = *config;
    c.buffer = asked;
    std::mutex mu;
    std::vector<size_t> sizes;
    auto stream = audio->build_input_stream(
        *def, c,
        [&](const AudioBuffer& buffer) {
          std::lock_guard lock(mu);
          std::visit([&](auto span) { sizes.push_back(span.size() / c.channels); }, buffer);
        },
        [](const StreamError&) {});
    EXPECT_TRUE(stream && (*stream)->play());
    auto heard = [&] {
      std::lock_guard lock(mu);
      size_t frames = 0;
      for (size_t n : sizes) frames += n;
      return frames >= c.sample_rate;
    };
    EXPECT_TRUE(testkit::eventually(heard, 5s)) << "no second of audio";
    if (stream) stream->reset();
    std::lock_guard lock(mu);
    if (sizes.empty()) return 0.0;
    std::sort(sizes.begin(), sizes.end());
    return 1000.0 * static_cast<double>(sizes[sizes.size() / 2]) / c.sample_rate;
  };
  const double shortest = median_ms(0ms);
  const double recording = median_ms(50ms);
  EXPECT_LE(shortest, 20) << "a dictation's buffers";
  EXPECT_GE(recording, 40) << "a recording's buffers";
  EXPECT_LE(recording, 60) << "a recording's buffers";
}

}  // namespace
}  // namespace platform
