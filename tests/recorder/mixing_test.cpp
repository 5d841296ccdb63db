// The capture's sample work: the backlog rule of the queues, the conversion
// of a device's samples, the microphone's automatic gain and the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "recorder/mixing.h"

namespace {

using recorder::Block;
using recorder::SampleQueue;

std::vector<int16_t> ramp(size_t n, int16_t from = 0) {
  std::vector<int16_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(SampleQueueTest, TakeGivesExactlyOneTickAndCutsABacklogToItsNewestPart) {
  struct Row {
    const char* name;
    size_t queued;
    int16_t first_taken;  // value of the first sample taken (the ramp counts up from 0)
    size_t taken_real;    // samples of the ramp in the block; the rest are zeros
    size_t left;
  };
  const Row rows[] = {
      {"empty: silence", 0, 0, 0, 0},
      {"short: padded", 1000, 0, 1000, 0},
      {"one tick", 1600, 0, 1600, 0},
      {"at the limit: kept", 9600, 0, 1600, 8000},
      {"past the limit: newest 3,200", 9601, 9601 - 3200, 1600, 1600},
      {"far past", 20000, 20000 - 3200, 1600, 1600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SampleQueue queue;
    queue.push(ramp(row.queued));
    const Block block = queue.take();
    for (size_t i = 0; i < block.size(); ++i) {
      const int16_t want = i < row.taken_real ? static_cast<int16_t>(row.first_taken + i) : 0;
      ASSERT_EQ(block[i], want) << "sample " << i;
    }
    EXPECT_EQ(queue.size(), row.left);
  }
}

TEST(SampleQueueTest, DeviceBuffersArriveAsSixteenKilohertzMono) {
  // 48 kHz stereo floats: 4,800 frames are 1,600 mono samples; each frame the average of its channels.
  std::vector<float> stereo;
  for (int i = 0; i < 4800; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(0.25f);
  }
  SampleQueue queue;
  queue.deliver(platform::AudioBuffer(std::span<const float>(stereo)), 48000, 2);
  EXPECT_EQ(queue.size(), 1600u);
  const Block block = queue.take();
  EXPECT_EQ(block[800], (16383 + 8191) / 2);

  struct Row {
    const char* name;
    platform::AudioBuffer buffer;
    std::vector<int16_t> want;
  };
  const std::vector<float> floats = {1.5f, -1.5f, 0.5f, -0.99999f, NAN};
  const std::vector<uint16_t> unsigned_ = {0, 32768, 65535};
  const std::vector<int16_t> signed_ = {-32768, 0, 32767};
  const Row rows[] = {
      {"floats: clamped, times 32,767, truncated", std::span<const float>(floats), {32767, -32767, 16383, -32766, 0}},
      {"unsigned: less 32,768", std::span<const uint16_t>(unsigned_), {-32768, 0, 32767}},
      {"signed: as they are", std::span<const int16_t>(signed_), {-32768, 0, 32767}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(recorder::to_i16(row.buffer), row.want);
  }
}

TEST(GainTest, FallsAtOnceRisesFivePercentATickAndStaysWithinOneToAHundred) {
  // Each row feeds raw levels in order and looks at the gain after the last.
  struct Row {
    const char* name;
    std::vector<float> levels;
    float want;
  };
  std::vector<float> quiet_then_loud(20, 0.001f);
  quiet_then_loud.push_back(0.5f);
  std::vector<float> many_quiet(200, 0.01f);
  const Row rows[] = {
      {"silence: rises 5 % a tick", {0, 0, 0}, 1.05f * 1.05f * 1.05f},
      {"loud speech: never below 1", {0.5f}, 1.0f},
      {"a sudden loud tick after quiet ones: down at once", quiet_then_loud, 1.0f},
      // Steady 0.01: loudest asks 5, quiet asks 0.2 -> 1 (the smaller, clamped).
      {"steady voice: the smaller ask", many_quiet, 1.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    recorder::Gain gain;
    Block block{};
    for (float l : row.levels) gain.apply(block, l);
    EXPECT_NEAR(gain.gain(), row.want, 1e-4);
  }

  // The window is the last 100 ticks: 150 ticks of silence after loud ones forget the loud ones
  // and the gain climbs to its ceiling of 100.
  recorder::Gain gain;
  Block block{};
  for (int i = 0; i < 10; ++i) gain.apply(block, 0.5f);
  EXPECT_EQ(gain.gain(), 1.0f);
  for (int i = 0; i < 99; ++i) gain.apply(block, 0.0f);
  EXPECT_EQ(gain.gain(), 1.0f) << "a loud tick is still in the window";
  for (int i = 0; i < 200; ++i) gain.apply(block, 0.0f);
  EXPECT_EQ(gain.gain(), 100.0f);

  // The quiet tenth: a mostly quiet window with a few louder ticks asks 0.002 / quiet.
  recorder::Gain quiet;
  for (int i = 0; i < 90; ++i) quiet.apply(block, 0.0005f);
  for (int i = 0; i < 10; ++i) quiet.apply(block, 0.001f);
  // loudest 0.001 asks 50; quiet (index 10 of 100 sorted) 0.0005 asks 4: the gain rises to 4.
  for (int i = 0; i < 100; ++i) quiet.apply(block, i % 10 == 0 ? 0.001f : 0.0005f);
  EXPECT_NEAR(quiet.gain(), 4.0f, 1e-4);
}

TEST(GainTest, ScalesTheBlockTruncatingAndSaturating) {
  recorder::Gain gain;
  Block warmup{};
  for (int i = 0; i < 200; ++i) gain.apply(warmup, 0.0f);  // up to 100
  ASSERT_EQ(gain.gain(), 100.0f);
  Block block{};
  block[0] = 3;
  block[1] = -3;
  block[2] = 400;
  block[3] = -400;
  gain.apply(block, 0.0f);
  EXPECT_EQ(block[0], 300);
  EXPECT_EQ(block[1], -300);
  EXPECT_EQ(block[2], 32767);
  EXPECT_EQ(block[3], -32768);

  // A gain of exactly 1 leaves the samples as they are.
  recorder::Gain unity;
  Block loud{};
  loud[0] = 12345;
  unity.apply(loud, 0.5f);
  EXPECT_EQ(loud[0], 12345);
}

TEST(MixTest, SumsSaturateAtSixteenBits) {
  struct Row {
    int16_t a, b, want;
  };
  const Row rows[] = {{100, 200, 300},       {30000, 30000, 32767}, {-30000, -30000, -32768},
                      {32767, -32768, -1},   {-1, 0, -1},           {20000, -5000, 15000}};
  std::vector<int16_t> a, b, want;
  for (const auto& r : rows) {
    a.push_back(r.a);
    b.push_back(r.b);
    want.push_back(r.want);
  }
  std::vector<int16_t> out(a.size() + 2, 7);  // longer than the sources: the rest untouched
  recorder::mix(a, b, out);
  want.push_back(7);
  want.push_back(7);
  EXPECT_EQ(out, want);
}

TEST(LevelTest, IsTheRootMeanSquareOverThirtyTwoThousandSevenHundredSixtyEight) {
  EXPECT_EQ(recorder::level({}), 0.0f);
  const std::vector<int16_t> full(1600, -32768);
  EXPECT_FLOAT_EQ(recorder::level(full), 1.0f);
  const std::vector<int16_t> mixed = {16384, -16384, 16384, -16384};
  EXPECT_FLOAT_EQ(recorder::level(mixed), 0.5f);
}

}  // namespace
