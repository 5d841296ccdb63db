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

// With the private sound server, one recording-length stream stays open for
// the suite: its null sink then renders in short blocks from the first test
// on, instead of each test's first stream waiting out the idle sink's block
// of seconds. Its 50 ms are no shorter than any length a test measures.
class PulseAudioHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("SORVANE_TEST_PULSE") == nullptr) return;
    held_audio_ = pulse_audio_host();
    auto def = held_audio_->default_input();
    if (!def) return;
    auto config = held_audio_->default_input_config(*def);
    if (!config) return;
    config->buffer = 50ms;
    auto heard = std::make_shared<std::atomic<bool>>(false);
    auto stream = held_audio_->build_input_stream(
        *def, *config, [heard](const AudioBuffer&) { heard->store(true); }, [](const StreamError&) {});
    if (!stream || !(*stream)->play()) return;
    held_ = std::move(*stream);
    testkit::eventually([&] { return heard->load(); }, 5s);
  }
  static void TearDownTestSuite() {
    held_.reset();
    held_audio_.reset();
  }

 private:
  static inline std::shared_ptr<AudioHost> held_audio_;
  static inline std::unique_ptr<InputStream> held_;
};

// The desktop's sound server may or may not run here. Either way the answers
// come within their budget; with a server, the devices are listed and the
// default input (when there is one) opens and delivers audio.
TEST_F(PulseAudioHost, ListsDevicesAndOpensTheDefaultInputWhereOneExists) {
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
TEST_F(PulseAudioHost, EachStreamGetsBuffersOfTheLengthItAsksFor) {
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) {
    GTEST_SKIP() << "no private sound server (run inside scripts/session-services.sh)";
  }
  auto audio = pulse_audio_host();
  auto def = audio->default_input();
  ASSERT_TRUE(def);
  auto config = audio->default_input_config(*def);
  ASSERT_TRUE(config) << config.error().message;
  // A stream's buffer lengths in frames, as they arrive until it is taken.
  struct Heard {
    std::mutex mu;
    std::vector<size_t> sizes;
    bool taken = false;
  };
  auto open = [&](std::chrono::milliseconds asked, Heard& heard) {
    InputConfig c = *config;
    c.buffer = asked;
    auto stream = audio->build_input_stream(
        *def, c,
        [&heard, channels = c.channels](const AudioBuffer& buffer) {
          std::lock_guard lock(heard.mu);
          if (!heard.taken) std::visit([&](auto span) { heard.sizes.push_back(span.size() / channels); }, buffer);
        },
        [](const StreamError&) {});
    EXPECT_TRUE(stream && (*stream)->play());
    return stream;
  };
  // The median buffer's length in ms over half a second of audio (some fifty
  // of a dictation's buffers, ten of a recording's).
  auto median_ms = [&](Heard& heard) {
    auto half_second = [&] {
      std::lock_guard lock(heard.mu);
      size_t frames = 0;
      for (size_t n : heard.sizes) frames += n;
      return frames >= config->sample_rate / 2;
    };
    EXPECT_TRUE(testkit::eventually(half_second, 5s)) << "no half second of audio";
    std::lock_guard lock(heard.mu);
    heard.taken = true;
    if (heard.sizes.empty()) return 0.0;
    std::sort(heard.sizes.begin(), heard.sizes.end());
    return 1000.0 * static_cast<double>(heard.sizes[heard.sizes.size() / 2]) / config->sample_rate;
  };
  // The second stream opens before the first closes, so that the sink keeps
  // its short blocks even when the test runs without its suite's stream.
  Heard long_buffers, short_buffers;
  auto recording_stream = open(50ms, long_buffers);
  const double recording = median_ms(long_buffers);
  auto dictation_stream = open(0ms, short_buffers);
  if (recording_stream) recording_stream->reset();
  const double shortest = median_ms(short_buffers);
  if (dictation_stream) dictation_stream->reset();
  EXPECT_LE(shortest, 20) << "a dictation's buffers";
  EXPECT_GE(recording, 40) << "a recording's buffers";
  EXPECT_LE(recording, 60) << "a recording's buffers";
}

}  // namespace
}  // namespace platform
