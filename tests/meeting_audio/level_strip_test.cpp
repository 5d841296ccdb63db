// A recording decoded into the level strip's bytes, and the AAC encoder's
// round trip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "meeting_audio/audio_codec.h"
#include "meeting_audio/level_strip.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

namespace audio = meeting_audio;
namespace codec = meeting_audio::audio_codec;
namespace wav = testkit::wav;
namespace fs = std::filesystem;

TEST(MeetingAudioLevels, LevelByte) {
  // The scale is linear in decibels, from 0 at -54 dB to 255 at -6 dB, rounded and held at both
  // ends. An RMS of 0.1 is -20 dB: 34 / 48 × 255 = 180.6, so 181. At -53.9 dB the result is 0.53,
  // which rounds to 1.
  const struct {
    double rms;
    int level;
  } rows[] = {{0.0, 0}, {std::pow(10, -54 / 20.0), 0}, {0.1, 181}, {0.5, 255}, {1.0, 255},
              {std::pow(10, -6 / 20.0), 255}, {std::pow(10, -53.9 / 20.0), 1}};
  for (const auto& row : rows) EXPECT_EQ(audio::level_byte(row.rms), row.level) << row.rms;
}

class MeetingAudioWaveform : public ::testing::Test {
 protected:
  std::vector<uint8_t> levels(const wav::Format& f, const std::vector<int32_t>& samples) {
    wav::write(path_, f, samples);
    auto out = audio::waveform(path_);
    EXPECT_TRUE(out) << out.error().message;
    // A failed read gives an empty list, so the caller's check of the size fails too instead of
    // reading a missing value.
    return out ? *out : std::vector<uint8_t>{};
  }
  testkit::TempDir dir_;
  fs::path path_ = dir_.path() / "audio.wav";
};

TEST_F(MeetingAudioWaveform, OneLevelPer100Milliseconds) {
  const auto square = [](uint64_t n) { return (n / 20) % 2 ? -1.0 : 1.0; };
  // A started block counts as a whole one: 196000 / 1600 = 122.5 gives 123 levels, and a single
  // frame beyond 3 s at 44.1 kHz gives a 31st.
  const struct {
    const char* name;
    wav::Format format;
    uint64_t frames;
    size_t levels;
  } rows[] = {
      {"12.25 s", {}, 196000, 123},
      {"50 ms", {}, 800, 1},
      {"no samples", {}, 0, 0},
      {"stereo counts both channels", {.channels = 2}, 16000, 10},
      {"44.1 kHz", {.rate = 44100}, 44100 * 3 + 1, 31},
  };
  for (const auto& row : rows) {
    // The samples are interleaved, so stereo needs twice as many. The square flips every 20
    // samples, an even number, so both channels of a frame have the same sign and can't cancel
    // out.
    auto samples = wav::samples(row.frames * row.format.channels, square);
    auto got = levels(row.format, samples);
    ASSERT_EQ(got.size(), row.levels) << row.name;
    for (uint8_t level : got) ASSERT_EQ(level, 255) << row.name;  // full-scale square
  }
  for (uint8_t level : levels({}, std::vector<int32_t>(4000, 0))) EXPECT_EQ(level, 0);
}

TEST_F(MeetingAudioWaveform, FailuresSayTheAudioCannotBeRead) {
  testkit::write_file(path_, "not audio at all");
  auto out = audio::waveform(path_);
  ASSERT_FALSE(out);
  // waveform() answers every failure here with one general sentence, while decode() below passes
  // on the cause.
  EXPECT_EQ(out.error().message, "Couldn't read the audio.");

  audio::LevelAccumulator acc;
  auto missing = audio::decode(dir_.path() / "gone.wav", acc);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // A container without any audio track.
  const fs::path meta = dir_.path() / "tags.txt";
  // FFmpeg's text format for metadata: it opens as a container but has no streams, so this gets
  // past opening and fails at the search for a track.
  testkit::write_file(meta, ";FFMETADATA1\ntitle=Standup\n");
  auto no_track = audio::decode(meta, acc);
  ASSERT_FALSE(no_track);
  EXPECT_EQ(no_track.error().message, "no audio track");
}

TEST(AacEncoder, SixtySecondsRoundTrip) {
  testkit::TempDir dir;
  const fs::path in = dir.path() / "audio.wav", out = dir.path() / "audio.part.m4a";
  wav::write(in, {}, wav::samples(16000 * 60, [](uint64_t n) { return 0.3 * std::sin(2 * M_PI * 220.0 * n / 16000.0); }));
  auto st = codec::encode_aac(in, out, {.bit_rate = 32000, .channels = 1});
  ASSERT_TRUE(st) << st.error().message;

  auto stated = codec::container_seconds(out);
  ASSERT_TRUE(stated) << stated.error().message;
  EXPECT_NEAR(*stated, 60.0, 0.2);

  codec::StreamInfo info;
  uint64_t frames = 0;
  double sum = 0;
  codec::DecodeHandlers h;
  h.on_start = [&](const codec::StreamInfo& s) { info = s; };
  // The encoded file is mono, so each float is one frame and the count can be divided by the rate.
  h.on_samples = [&](std::span<const float> x) {
    frames += x.size();
    for (float v : x) sum += v * v;
  };
  ASSERT_TRUE(codec::decode(out, h));
  EXPECT_EQ(info.source_rate, 16000);
  EXPECT_EQ(info.source_channels, 1);
  EXPECT_NEAR(frames / 16000.0, 60.0, 0.2);
  EXPECT_NEAR(std::sqrt(sum / frames), 0.3 / std::sqrt(2.0), 0.02);  // the tone survived
  // 32 kbit/s for a minute, give or take the container.
  EXPECT_NEAR(static_cast<double>(fs::file_size(out)), 60 * 32000 / 8, 30000);

  // Unreadable input: no output file is left behind.
  testkit::write_file(in, "RIFF");
  // The output of the successful run above is still there, so a failed encode must also remove a
  // file that existed before.
  EXPECT_FALSE(codec::encode_aac(in, out, {}));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
