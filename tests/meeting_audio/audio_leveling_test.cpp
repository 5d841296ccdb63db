// Leveling of meeting recordings: the gain rules on block loudness, the
// interpolation between block centres, the limiter, and whole files.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "meeting_audio/audio_leveling.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

namespace leveling = meeting_audio::leveling;
namespace wav = testkit::wav;

TEST(Leveling, WantedGainIsHeldBetweenFloorAndCap) {
  const struct {
    float envelope, gain;
  } rows[] = {{0.5f, 0.3f}, {1.0f, 0.3f}, {0.1f, 1.0f}, {0.05f, 2.0f}, {0.01f, 10.0f}, {0.005f, 12.0f}, {0.004f, 12.0f}};
  for (const auto& row : rows) EXPECT_FLOAT_EQ(leveling::wanted_gain(row.envelope), row.gain) << row.envelope;
}

TEST(Leveling, LimiterBendsPeaksBelowFullScale) {
  EXPECT_NEAR(leveling::soft_limit(0.95f), 0.9462f, 1e-4);
  EXPECT_NEAR(leveling::soft_limit(-0.95f), -0.9462f, 1e-4);
  EXPECT_EQ(leveling::soft_limit(0.9f), 0.9f);
  EXPECT_EQ(leveling::soft_limit(-0.5f), -0.5f);
  EXPECT_LE(leveling::soft_limit(40.0f), 1.0f);

  const struct {
    int16_t sample;
    float gain;
    int16_t out;
  } rows[] = {
      {0, 12.0f, 0},          {100, 1.0f, 99},         {-100, 1.0f, -99},     {32767, 0.3f, 9829},
      {-32768, 0.3f, -9830},  {31130, 1.0f, 31004},    {32767, 12.0f, 32767}, {-32768, 12.0f, -32767},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(leveling::level_sample(row.sample, row.gain), row.out) << row.sample << " x " << row.gain;
  }
}

// Block RMS lists: quiet blocks around speech set the noise floor.
std::vector<float> blocks(std::initializer_list<std::pair<size_t, float>> runs) {
  std::vector<float> out;
  for (auto [count, rms] : runs) out.insert(out.end(), count, rms);
  return out;
}

TEST(Leveling, BlockGains) {
  // Silence and a steady tone (no quieter floor to stand out from) keep gain 1.
  for (const auto& rms : {blocks({{50, 0.0f}}), blocks({{100, 0.003f}}), blocks({{100, 0.01f}})}) {
    for (float g : leveling::block_gains(rms)) ASSERT_FLOAT_EQ(g, 1.0f);
  }
  EXPECT_TRUE(leveling::block_gains({}).empty());

  // Speech at 0.02 over a floor of 0.001 wants 5 from the first block on.
  for (float g : leveling::block_gains(blocks({{20, 0.001f}, {20, 0.02f}, {40, 0.001f}}))) ASSERT_FLOAT_EQ(g, 5.0f);

  // A loud block inside quiet speech: gain drops where its envelope starts
  // (5 blocks early) and climbs back by a fifth of the gap per block after.
  auto g = leveling::block_gains(blocks({{10, 0.001f}, {20, 0.01f}, {1, 0.5f}, {20, 0.01f}, {40, 0.001f}}));
  EXPECT_FLOAT_EQ(g[0], 10.0f);
  EXPECT_FLOAT_EQ(g[24], 10.0f);
  EXPECT_FLOAT_EQ(g[25], 0.3f);
  EXPECT_FLOAT_EQ(g[35], 0.3f);
  EXPECT_NEAR(g[36], 2.24f, 1e-5);
  EXPECT_NEAR(g[37], 3.792f, 1e-5);

  // Loud but not above its noise floor: may lower the gain, never raise it.
  auto steady = leveling::block_gains(blocks({{10, 0.001f}, {10, 0.01f}, {30, 0.5f}}));
  EXPECT_FLOAT_EQ(steady.back(), 0.3f);
}

TEST(Leveling, SampleGainStartsFlatAndFollowsBlockCentres) {
  const std::vector<float> gains = {1.0f, 3.0f};
  const struct {
    uint64_t n;
    float gain;
  } rows[] = {{0, 1.0f}, {400, 1.0f}, {799, 1.0f}, {800, 1.0f}, {1200, 1.5f}, {1600, 2.0f}, {2400, 3.0f}, {100000, 3.0f}};
  for (const auto& row : rows) EXPECT_FLOAT_EQ(leveling::sample_gain(gains, row.n), row.gain) << row.n;
  for (uint64_t n = 0; n < 4000; ++n) {
    ASSERT_LE(std::fabs(leveling::sample_gain(gains, n + 1) - leveling::sample_gain(gains, n)), 2.0f / 1600 + 1e-6f)
        << n;
  }
  EXPECT_FLOAT_EQ(leveling::sample_gain(std::vector<float>{2.0f}, 123), 2.0f);
}

class LevelWav : public ::testing::Test {
 protected:
  std::vector<int16_t> level(const std::vector<int32_t>& samples) {
    wav::write(in_, {}, samples);
    auto st = leveling::level_wav(in_, out_);
    EXPECT_TRUE(st) << st.error().message;
    return wav::read16(out_);
  }
  testkit::TempDir dir_;
  std::filesystem::path in_ = dir_.path() / "audio.wav";
  std::filesystem::path out_ = dir_.path() / "audio.levelled.wav";
};

TEST_F(LevelWav, SilenceQuietSoundAndFullScaleSquare) {
  auto silence = level(std::vector<int32_t>(10000, 0));
  EXPECT_EQ(silence, std::vector<int16_t>(10000, 0));

  // No block reaches 0.004: gain 1, so the output is the input times 32767/32768, truncated.
  auto quiet_in = wav::samples(20000, [](uint64_t n) { return (static_cast<int>(n % 201) - 100) / 32768.0; });
  auto quiet = level(quiet_in);
  ASSERT_EQ(quiet.size(), quiet_in.size());
  for (size_t n = 0; n < quiet.size(); ++n) {
    ASSERT_EQ(quiet[n], quiet_in[n] - (quiet_in[n] > 0) + (quiet_in[n] < 0)) << n;
  }

  // Full scale everywhere: the gain floor (0.3) from the first sample on.
  auto square = level(wav::samples(16000, [](uint64_t n) { return (n / 8) % 2 ? -1.0 : 1.0; }));
  ASSERT_EQ(square.size(), 16000u);
  for (int16_t s : square) ASSERT_TRUE(s == 9829 || s == -9830) << s;
}

TEST_F(LevelWav, SpeechBurstsOverNoiseComeOutAtTheTargetLevel) {
  // One-second bursts of a tone at RMS 0.02 between seconds of noise at about 0.001.
  uint32_t seed = 12345;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.0035;
  };
  auto in = wav::samples(16000 * 8, [&](uint64_t n) {
    const bool burst = (n / 16000) % 2 == 1;
    return noise() + (burst ? 0.02 * std::sqrt(2.0) * std::sin(2 * M_PI * 440.0 * n / 16000.0) : 0.0);
  });
  auto out = level(in);
  ASSERT_EQ(out.size(), in.size());
  auto rms = [&](uint64_t from, uint64_t to) {
    double sum = 0;
    for (uint64_t n = from; n < to; ++n) sum += (out[n] / 32768.0) * (out[n] / 32768.0);
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  EXPECT_NEAR(rms(16000 + 4000, 32000 - 4000), 0.1, 0.01);  // the middle of a burst
  EXPECT_NEAR(rms(48000 + 4000, 64000 - 4000), 0.1, 0.01);
  EXPECT_LT(rms(32000 + 4000, 48000 - 4000), 0.01);          // the noise between, at the same gain
}

TEST_F(LevelWav, NothingGoesBeyondFullScale) {
  // Loud speech after quiet speech: gains up to 12 meet full-scale peaks.
  auto in = wav::samples(16000 * 6, [](uint64_t n) {
    const double level = n < 16000 * 3 ? 0.003 : 1.0;
    return (n % 1000 < 500 ? level : 0.0002) * std::sin(2 * M_PI * 300.0 * n / 16000.0) * 1.4;
  });
  for (int16_t s : level(in)) ASSERT_TRUE(s >= -32767 && s <= 32767) << s;
}

TEST_F(LevelWav, RefusesWhatIsNotMono16Bit) {
  const wav::Format formats[] = {{.channels = 2}, {.bits = 24}};
  for (const auto& f : formats) {
    wav::write(in_, f, std::vector<int32_t>(3200, 7));
    auto st = leveling::level_wav(in_, out_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "unexpected WAV format");
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  auto missing = leveling::level_wav(dir_.path() / "none.wav", out_);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace
