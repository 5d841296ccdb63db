#include "platform/pulse_audio_host.h"

#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
}  // namespace platform
