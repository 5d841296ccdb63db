/*
 * Feeds made-up audio to the meter and checks when frames come out and what they hold. Buffers go
 * in with a capture time, and a frame comes back once the sample window is full and the FrameClock
 * allows it, so a test must supply enough samples as well as enough time. Tones of known pitch
 * check level, bands and centroid, while constant input checks timing and the window's reset. The
 * meter keeps samples between calls, so a test that feeds it starts with a fresh one.
 */
#include "overlay/audio_visualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace overlay::audio_visualizer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 48000;

// Feeds `seconds` of a signal in 10 ms stereo buffers, 10 ms apart on a
// made-up clock; every frame that comes out, in order.
template <typename Signal>
std::vector<Frame> feed(Meter& meter, Signal signal, double seconds, Clock::time_point start = Clock::time_point{}) {
  FrameClock clock(start);
  std::vector<Frame> frames;
  const size_t per_buffer = RATE / 100;
  // Runs on across buffers, so a tone keeps its phase where one buffer ends and the next begins.
  size_t t = 0;
  for (int b = 0; b < static_cast<int>(seconds * 100); ++b) {
    std::vector<float> stereo;
    for (size_t i = 0; i < per_buffer; ++i, ++t) {
      const float x = signal(static_cast<double>(t) / RATE);
      stereo.push_back(x);
      stereo.push_back(x);
    }
    // A buffer is stamped with its end: buffer 0 at start + 10 ms. With a gap of 34 ms, frames
    // fall at 40 ms, 80 ms and so on.
    if (auto f = meter.on_audio_chunk(stereo, 2, RATE, clock, start + 10ms * (b + 1))) frames.push_back(*f);
  }
  return frames;
}

float centroid_of_tone(double hz) {
  Meter meter;
  auto frames = feed(meter, [hz](double t) { return 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t)); }, 0.5);
  // The -1 for "no frame" equals the starting value in CentroidRisesWithPitch, so a meter that
  // emits nothing fails there at the first tone.
  return frames.empty() ? -1.0f : frames.back().centroid;
}

TEST(Meter, QuietInputGivesNoLevelAndFlatBands) {
  // A constant 0.5 has to read like silence, since a steady offset carries no sound.
  for (auto [name, value] : {std::pair{"silence", 0.0f}, std::pair{"dc", 0.5f}}) {
    Meter meter;
    auto frames = feed(meter, [value](double) { return value; }, 0.5);
    // Without a frame the loop below would pass having checked nothing.
    ASSERT_FALSE(frames.empty()) << name;
    for (const auto& f : frames) {
      EXPECT_EQ(f.level, 0.0f) << name;
      EXPECT_EQ(f.transient, 0.0f) << name;
      for (float b : f.bands) EXPECT_EQ(b, 0.0f) << name;
    }
  }
}

TEST(Meter, SpeechLevelToneOpensTheGateAndFillsItsBand) {
  Meter meter;
  auto frames = feed(meter, [](double t) { return 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * t)); }, 0.5);
  ASSERT_FALSE(frames.empty());
  const Frame& last = frames.back();
  EXPECT_GT(last.level, 0.4f);
  float strongest = 0;
  size_t at = 0;
  for (size_t b = 0; b < BAND_COUNT; ++b) {
    EXPECT_GE(last.bands[b], 0.0f);
    EXPECT_LE(last.bands[b], 1.0f);
    if (last.bands[b] > strongest) strongest = last.bands[b], at = b;
  }
  EXPECT_GT(strongest, 0.5f);
  // 1 kHz lies in the middle of the 110 Hz .. 9 kHz log scale.
  EXPECT_GE(at, 6u);
  // ln(1000/110) / ln(9000/110) is 2.21 / 4.41, about 0.50 of the scale; two bands of slack on
  // either side of 8 allow for spread.
  EXPECT_LE(at, 10u);
}

TEST(Meter, CentroidRisesWithPitch) {
  float previous = -1;
  for (double hz : {200.0, 800.0, 2500.0, 6000.0}) {
    const float c = centroid_of_tone(hz);
    EXPECT_GT(c, previous) << hz;
    previous = c;
  }
}

TEST(Meter, FramesComeAtMostEvery34MillisecondsAndOnlyWithAFullWindow) {
  Meter meter;
  FrameClock clock(Clock::time_point{});
  std::vector<float> buffer(480, 0.1f);  // 10 ms mono at 48 kHz
  // 40 ms in, but only 480 filtered samples: nothing yet.
  EXPECT_FALSE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 40ms));
  EXPECT_FALSE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 41ms));
  // 1,440 samples: the window is full and the clock has not moved, so it emits at once.
  EXPECT_TRUE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 42ms));
  // 33 ms after the frame at 42 ms is too soon; 34 ms, at 76 ms, is enough.
  EXPECT_FALSE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 75ms));
  EXPECT_TRUE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 76ms));
  // A fresh capture's clock: nothing before 34 ms even with a full ring.
  FrameClock next(Clock::time_point{} + 100ms);
  EXPECT_FALSE(meter.on_audio_chunk(buffer, 1, RATE, next, Clock::time_point{} + 133ms));
  EXPECT_TRUE(meter.on_audio_chunk(buffer, 1, RATE, next, Clock::time_point{} + 134ms));
  // Fewer samples than channels: ignored.
  EXPECT_FALSE(meter.on_audio_chunk(std::vector<float>{0.1f}, 2, RATE, next, Clock::time_point{} + 500ms));
}

TEST(Meter, ClearStateEmptiesTheWindow) {
  Meter meter;
  FrameClock clock(Clock::time_point{});
  std::vector<float> buffer(1024, 0.1f);
  EXPECT_TRUE(meter.on_audio_chunk(buffer, 1, RATE, clock, Clock::time_point{} + 40ms));
  meter.clear_state();
  // 40 ms have passed since the last frame, so the clock would allow one. Had the 1,024 old
  // samples stayed, these 512 would have brought it out.
  EXPECT_FALSE(meter.on_audio_chunk(std::vector<float>(512, 0.1f), 1, RATE, clock, Clock::time_point{} + 80ms));
}

TEST(Meter, PayloadMembersInOrder) {
  Frame f;
  f.level = 0.5f;
  const auto json = to_json(f, 9);
  std::vector<std::string> keys;
  // The order can be seen only if the returned JSON type keeps insertion order; sorted keys would
  // start with "bands".
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "level", "rms", "bands", "centroid", "transient"}));
  EXPECT_EQ(json["sessionId"], 9);
  EXPECT_EQ(json["bands"].size(), BAND_COUNT);
}

}  // namespace
}  // namespace overlay::audio_visualizer
