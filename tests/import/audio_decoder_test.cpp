// The decoding of imported files against files made by the ffmpeg tool (at
// build time, import/media_fixtures.cmake): the accepted formats and
// containers, lengths stated or not, files cut short, a rate change
// mid-stream, the refusals at open and the segment cuts.
#include "import/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "import/cloud_transcription.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

namespace fs = std::filesystem;

// An encoded file of this suite's, as the build made it.
fs::path made(const std::string& name) { return fs::path(SORVANE_MEDIA_FIXTURES) / "decoder" / name; }

struct Decoded {
  std::vector<import::AudioSegment> segments;
  uint64_t samples = 0;
  int peak = 0;
  std::optional<std::string> error;
};

Decoded decode_all(import::AudioDecoder& decoder) {
  Decoded out;
  std::atomic<bool> stop{false};
  for (;;) {
    auto next = decoder.next_segment(stop);
    if (!next) {
      out.error = next.error().message;
      return out;
    }
    if (!*next) return out;
    EXPECT_EQ((*next)->start, out.samples) << "segments follow each other";
    EXPECT_FALSE((*next)->samples.empty());
    EXPECT_LE((*next)->samples.size(), import::LONGEST_SEGMENT);
    out.samples += (*next)->samples.size();
    for (int16_t s : (*next)->samples) out.peak = std::max(out.peak, std::abs(static_cast<int>(s)));
    out.segments.push_back(std::move(**next));
  }
}

class AudioDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(made("talk.mp3"))) {
      GTEST_SKIP() << "the ffmpeg tool was not installed when this was built (scripts/lib.sh installs it)";
    }
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  testkit::TempDir dir_;
};

TEST_F(AudioDecoderTest, EveryAcceptedFormatDecodesToSixteenKilohertzMono) {
  // 3 s of a 440 Hz tone each, as their names say (stereo at 44.1 kHz, FLAC at 48 kHz, video beside it).
  const struct {
    const char* name;
    bool length_stated;
  } rows[] = {
      {"stereo.wav", true},
      {"talk.mp3", true},
      {"Talk.M4A", true},
      {"alac.m4a", true},
      {"talk.flac", true},
      {"talk.aac", false},
      {"clip.mp4", true},
      {"clip.mov", true},
      {"clip.m4v", true},
      // An MP3 without its length header: the length is only estimated, so not stated.
      {"unstated.mp3", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = import::AudioDecoder::open(made(row.name));
    ASSERT_TRUE(decoder) << decoder.error().message;
    if (row.length_stated) {
      ASSERT_TRUE(decoder->duration());
      EXPECT_TRUE(*decoder->duration() == 3 || *decoder->duration() == 4) << *decoder->duration();
    } else {
      EXPECT_FALSE(decoder->duration());
    }
    const Decoded d = decode_all(*decoder);
    EXPECT_FALSE(d.error) << *d.error;
    // 3 s at 16 kHz, give or take the encoders' padding.
    EXPECT_NEAR(static_cast<double>(d.samples), 48000.0, 2400.0);
    EXPECT_GT(d.peak, 3000) << "the tone (an eighth of full scale) is there";
    EXPECT_EQ(d.segments.size(), 1u);
  }
}

TEST_F(AudioDecoderTest, FilesCutShortDecodeAsFarAsTheyGoAndARateChangeKeepsTheTimeline) {
  // 8 s of tone; 2 s at 44.1 kHz and 2 s at 22.05 kHz, without length headers.
  {
    std::ifstream in(made("whole.mp3"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(at("cut.mp3"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ifstream a(made("a.mp3"), std::ios::binary), b(made("b.mp3"), std::ios::binary);
    std::ofstream(at("changes.mp3"), std::ios::binary) << a.rdbuf() << b.rdbuf();
  }
  // A WAV whose header gives 10 s while 4 s are there.
  const testkit::wav::Format f{.rate = 16000};
  const auto tone = testkit::wav::samples(4 * 16000, [](uint64_t n) { return 0.5 * std::sin(n * 0.17); });
  std::ofstream(at("cut.wav"), std::ios::binary) << testkit::wav::header(f, 10 * 16000 * 2) << testkit::wav::pcm(f, tone);

  const struct {
    const char* name;
    double seconds;
  } rows[] = {{"cut.mp3", 4.0}, {"cut.wav", 4.0}, {"changes.mp3", 4.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = import::AudioDecoder::open(at(row.name));
    ASSERT_TRUE(decoder) << decoder.error().message;
    const Decoded d = decode_all(*decoder);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_NEAR(static_cast<double>(d.samples) / 16000.0, row.seconds, 0.3);
  }
}

TEST_F(AudioDecoderTest, OpenRefusesInItsOrder) {
  fs::create_directories(at("x.mp3"));
  ASSERT_EQ(::mkfifo(at("pipe.mp3").c_str(), 0600), 0);  // no writer: an open that waited would never return
  std::ofstream(at("notes.txt")) << "not audio";
  std::ofstream(at("noise.mp3")) << std::string(4096, 'z');
  {
    const int fd = ::open(at("huge.wav").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(import::LARGEST_FILE_BYTES + 1)), 0);
    ::close(fd);
  }
  // Low-rate WAVs: a byte a sample at 2 kHz.
  const testkit::wav::Format low{.rate = 2000, .channels = 1, .bits = 8};
  auto long_wav = [&](const char* name, double seconds) {
    const auto bytes = static_cast<uint32_t>(std::llround(seconds * 2000));
    std::ofstream(at(name), std::ios::binary) << testkit::wav::header(low, bytes) << std::string(bytes, '\x80');
  };
  long_wav("hour.wav", 3600.0);
  long_wav("over.wav", 3600.5);
  fs::copy_file(made("short.MP3"), at("talk.MP3"));  // a second of tone

  const std::string cant_read(import::CANT_READ_FILE);
  const struct {
    const char* name;
    std::string error;  // empty: opens
  } rows[] = {
      {"missing.mp3", cant_read},
      {"huge.wav", std::string(import::TOO_LARGE_TEXT)},
      {"notes.txt", cant_read},
      {"x.mp3", cant_read},
      {"pipe.mp3", cant_read},
      {"noise.mp3", cant_read},
      {"over.wav", "That recording is 61 minutes. Import works with recordings up to 60 minutes."},
      {"hour.wav", ""},
      {"talk.MP3", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoder = import::AudioDecoder::open(at(row.name));
    if (row.error.empty()) {
      EXPECT_TRUE(decoder) << decoder.error().message;
    } else {
      ASSERT_FALSE(decoder);
      EXPECT_EQ(decoder.error().message, row.error);
    }
  }
  EXPECT_EQ(*import::AudioDecoder::open(at("hour.wav"))->duration(), 3600u);
}

TEST_F(AudioDecoderTest, AStreamWithoutStatedLengthIsRefusedOnceItPassesAnHour) {
  // A WAV streamed without sizes states no length; 3,601 s of it at 2 kHz.
  const testkit::wav::Format low{.rate = 2000, .channels = 1, .bits = 8};
  std::string h = testkit::wav::header(low, 0xFFFFFFFFu);
  h.replace(4, 4, "\xff\xff\xff\xff");
  std::ofstream(at("stream.wav"), std::ios::binary) << h << std::string(3601 * 2000, '\x80');
  auto decoder = import::AudioDecoder::open(at("stream.wav"));
  ASSERT_TRUE(decoder) << decoder.error().message;
  EXPECT_FALSE(decoder->duration());
  const Decoded d = decode_all(*decoder);
  EXPECT_EQ(d.error, "That recording is 61 minutes. Import works with recordings up to 60 minutes.");
  // Nearly an hour was handed out first (silence: cut every 20 s; what was
  // ready but not yet cut is dropped with the error), and never more.
  EXPECT_GE(d.samples, 3580u * 16000);
  EXPECT_LE(d.samples, 3600u * 16000);
}

TEST_F(AudioDecoderTest, SegmentsEndAtQuietMomentsAfterTwentySecondsOrAtSixty) {
  // Loud 0-10 s, quiet 10-11 s (too early to cut), loud 11-30 s, quiet 30-31 s,
  // loud 31-100 s (never quiet: 60 s, then the rest).
  const auto loud = [](uint64_t n) { return 0.4 * std::sin(n * 0.3); };
  auto samples = testkit::wav::samples(100 * 16000, [&](uint64_t n) {
    const double s = n / 16000.0;
    return (s >= 10 && s < 11) || (s >= 30 && s < 31) ? 0.0 : loud(n);
  });
  testkit::wav::write(at("talk.wav"), {.rate = 16000}, samples);
  auto decoder = import::AudioDecoder::open(at("talk.wav"));
  ASSERT_TRUE(decoder);
  const Decoded d = decode_all(*decoder);
  ASSERT_FALSE(d.error);
  ASSERT_EQ(d.segments.size(), 3u);
  const double first_end = d.segments[0].samples.size() / 16000.0;
  EXPECT_GE(first_end, 30.5);
  EXPECT_LT(first_end, 31.0) << "cut inside the quiet second";
  EXPECT_EQ(d.segments[1].samples.size(), import::LONGEST_SEGMENT);
  EXPECT_EQ(d.samples, 100u * 16000);
  // The decoded samples are the file's own (16 kHz mono passes unchanged).
  EXPECT_EQ(d.segments[2].samples.back(), static_cast<int16_t>(samples.back()));

  // A stop asked for ends the segments.
  auto stopped = import::AudioDecoder::open(at("talk.wav"));
  std::atomic<bool> stop{true};
  auto none = stopped->next_segment(stop);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ImportExtensions, AreComparedWithoutAsciiCase) {
  EXPECT_TRUE(import::has_extension("/a/talk.MP3", import::AUDIO_EXTENSIONS));
  EXPECT_TRUE(import::has_extension("/a/b.c/clip.Mov", import::VIDEO_EXTENSIONS));
  EXPECT_FALSE(import::has_extension("/a/b.mp3/clip", import::AUDIO_EXTENSIONS));
  EXPECT_FALSE(import::has_extension("/a/clip.mp4", import::AUDIO_EXTENSIONS));
  EXPECT_FALSE(import::has_extension("/a/clip.\xff", import::AUDIO_EXTENSIONS));
  EXPECT_EQ(import::validate_duration(3600.0), std::nullopt);
  EXPECT_EQ(import::validate_duration(60.5 * 60), "That recording is 61 minutes. Import works with recordings up to 60 minutes.");
}

}  // namespace
