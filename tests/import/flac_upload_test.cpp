/*
 * Checks the FLAC encoder and the value that owns a meeting's upload file. WAV files are written
 * byte by byte into a temporary folder and encoded, then read back in two independent ways: a
 * hand-made parse of the header and a full decode. The samples are the same on each run, so input
 * and output can be compared for exact equality.
 */
#include "import/flac_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meeting_audio/audio_codec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Appends the low `bytes` bytes of `v`, lowest first: 16000 (0x3e80) in 4 bytes becomes 80 3e 00
// 00. Higher bytes are dropped.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 16-bit PCM WAV of `samples` (interleaved when `channels` > 1); `extra`
// bytes of a sample cut short follow, counted in the header's data size.
void write_wav(const fs::path& path, const std::vector<int16_t>& samples, int rate = 16000, int channels = 1,
               const std::string& extra = {}) {
  std::string data;
  for (int16_t s : samples) put_le(data, static_cast<uint16_t>(s), 2);
  data += extra;
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
  put_le(h, 36 + data.size(), 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, channels, 2);
  put_le(h, rate, 4);
  put_le(h, static_cast<uint64_t>(rate) * channels * 2, 4);
  put_le(h, channels * 2, 2);
  put_le(h, 16, 2);
  h += "data";
  put_le(h, data.size(), 4);
  // The temporary stream closes at the end of the statement, so the file is complete before an
  // encoder opens it.
  std::ofstream(path, std::ios::binary) << h << data;
}

// Every full-scale value at its edges, a tone and some noise.
std::vector<int16_t> recording(size_t count) {
  // `count` must be at least 2, because the first two samples are overwritten below.
  std::vector<int16_t> out(count);
  uint32_t noise = 12345;
  for (size_t i = 0; i < count; ++i) {
    noise = noise * 1103515245 + 12345;
    const double tone = 12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000);
    // The tone peaks at 12000 and the noise adds -1000 to 1000, so the sum stays within 13000
    // either way and the cast cannot overflow.
    out[i] = static_cast<int16_t>(std::lround(tone) + static_cast<int>((noise >> 16) % 2001) - 1000);
  }
  out[0] = -32768;
  out[1] = 32767;
  return out;
}

// The samples of a FLAC file as FFmpeg's decoder reads them.
std::vector<int16_t> decoded(const fs::path& path, meeting_audio::audio_codec::StreamInfo* info) {
  std::vector<int16_t> out;
  meeting_audio::audio_codec::DecodeHandlers h;
  h.on_start = [&](const meeting_audio::audio_codec::StreamInfo& s) { *info = s; };
  h.on_samples = [&](std::span<const float> samples) {
    // Undoes a division by 32768. A float holds every 16-bit value exactly, so a lossless stream
    // gives back equal integers.
    for (float f : samples) out.push_back(static_cast<int16_t>(std::lround(f * 32768.0f)));
  };
  auto st = meeting_audio::audio_codec::decode(path, h);
  EXPECT_TRUE(st.ok()) << st.error().message;
  return out;
}

// The stream's own description (the STREAMINFO block that follows "fLaC").
struct StreamInfo {
  unsigned min_block, max_block, rate, channels, bits;
  uint64_t samples;
};
StreamInfo stream_info(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // 4 bytes of marker, 4 of block header and 34 of STREAMINFO. A shorter file leaves zeros at the
  // end.
  std::string head(42, '\0');
  in.read(head.data(), 42);
  EXPECT_EQ(head.substr(0, 4), "fLaC");
  // Without the unsigned step a byte of 0x80 or more would be sign-extended and spoil the bits it
  // is combined with.
  const auto b = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(head[i])); };
  const size_t s = 8;  // after the marker and the block's header
  return {static_cast<unsigned>(b(s) << 8 | b(s + 1)),
          static_cast<unsigned>(b(s + 2) << 8 | b(s + 3)),
          static_cast<unsigned>(b(s + 10) << 12 | b(s + 11) << 4 | b(s + 12) >> 4),
          static_cast<unsigned>(((b(s + 12) >> 1) & 0x7) + 1),
          static_cast<unsigned>(((b(s + 12) & 1) << 4 | b(s + 13) >> 4) + 1),
          (b(s + 13) & 0xf) << 32 | b(s + 14) << 24 | b(s + 15) << 16 | b(s + 16) << 8 | b(s + 17)};
}

// 40,000 samples fill nine blocks of 4096 and leave 3,136. The short last block does not lower the
// stated minimum.
TEST(EncodeFlac, TheDecodedStreamHoldsTheRecordingsSamples) {
  testkit::TempDir dir;
  const auto samples = recording(40'000);
  write_wav(dir.path() / "audio.wav", samples);
  ASSERT_TRUE(import::encode_flac(dir.path() / "audio.wav", dir.path() / "out.flac").ok());

  const auto info = stream_info(dir.path() / "out.flac");
  EXPECT_EQ(info.min_block, 4096u);
  EXPECT_EQ(info.max_block, 4096u);
  EXPECT_EQ(info.rate, 16000u);
  EXPECT_EQ(info.channels, 1u);
  EXPECT_EQ(info.bits, 16u);
  EXPECT_EQ(info.samples, samples.size());
  meeting_audio::audio_codec::StreamInfo read;
  EXPECT_EQ(decoded(dir.path() / "out.flac", &read), samples);
  EXPECT_EQ(read.codec, "flac");
  EXPECT_LT(fs::file_size(dir.path() / "out.flac"), fs::file_size(dir.path() / "audio.wav"));
}

// The WAV's rate and channel count are not converted: 9,000 interleaved values at 8 kHz stereo
// come out as the same 9,000 values in a 16 kHz mono stream. The odd trailing byte is dropped.
TEST(EncodeFlac, EverySampleCountsAsOneOfTheMonoStream) {
  testkit::TempDir dir;
  struct Row {
    const char* name;
    int rate, channels;
    std::string extra;
  };
  const Row rows[] = {
      {"a recording that ends inside a sample", 16000, 1, std::string("\x7f", 1)},
      {"another rate and channel count", 8000, 2, ""},
  };
  const auto samples = recording(9'000);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_wav(dir.path() / "audio.wav", samples, row.rate, row.channels, row.extra);
    ASSERT_TRUE(import::encode_flac(dir.path() / "audio.wav", dir.path() / "out.flac").ok());
    const auto info = stream_info(dir.path() / "out.flac");
    EXPECT_EQ(info.rate, 16000u);
    EXPECT_EQ(info.channels, 1u);
    meeting_audio::audio_codec::StreamInfo read;
    EXPECT_EQ(decoded(dir.path() / "out.flac", &read), samples);
  }
}

TEST(FlacUpload, TheMeetingsUploadFileGoesWithItsValueAndNothingElseDoes) {
  testkit::TempDir dir;
  const fs::path meeting = dir.path() / "meeting";
  const fs::path elsewhere = dir.path() / "Music";
  fs::create_directories(meeting);
  fs::create_directories(elsewhere);
  write_wav(meeting / "audio.wav", recording(5'000));
  std::ofstream(elsewhere / "upload.flac") << "the user's own file";
  std::ofstream(meeting / "upload.flac") << "left over from a crash";
  {
    auto upload = import::FlacUpload::encode(meeting, meeting / "audio.wav");
    ASSERT_TRUE(upload.ok()) << upload.error().message;
    EXPECT_EQ(upload->path(), meeting / "upload.flac");
    EXPECT_EQ(stream_info(upload->path()).samples, 5'000u);
    auto moved = std::move(*upload);  // the moved-from value removes nothing
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  EXPECT_FALSE(fs::exists(meeting / "upload.flac"));
  EXPECT_TRUE(fs::exists(meeting / "audio.wav"));
  EXPECT_TRUE(fs::exists(elsewhere / "upload.flac"));

  // A recording that cannot be read: its reader's words, and no upload file.
  std::ofstream(meeting / "broken.wav") << "RIFF....not a wave";
  auto broken = import::FlacUpload::encode(meeting, meeting / "broken.wav");
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().message.empty());
  EXPECT_FALSE(fs::exists(meeting / "upload.flac"));
  // The WAV is readable here, so the failure comes from the meeting folder, which was never
  // created.
  auto missing = import::FlacUpload::encode(dir.path() / "gone", meeting / "audio.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace
