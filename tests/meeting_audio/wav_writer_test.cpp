// The recording writer: a valid WAV of exactly what was written after every
// flush and at close, and a writer killed at any moment leaves a file whose
// header the header check repairs to every whole frame that reached the disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>

#include "meeting_audio/wav_header.h"
#include "meeting_audio/wav_writer.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using meeting_audio::WavWriter;
namespace wav_header = meeting_audio::wav_header;

// Sample n of channel c: a pattern that tells every frame apart.
int16_t sample(uint64_t n, uint16_t c) { return static_cast<int16_t>((n * 7 + c * 3) % 30011); }

std::vector<int16_t> frames(uint64_t from, uint64_t count, uint16_t channels) {
  std::vector<int16_t> out;
  for (uint64_t n = from; n < from + count; ++n) {
    for (uint16_t c = 0; c < channels; ++c) out.push_back(sample(n, c));
  }
  return out;
}

// Whether the file's samples are the pattern, frame for frame, for `count` frames.
bool holds_pattern(const fs::path& path, uint64_t offset, uint64_t count, uint16_t channels) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // In pieces, against the pattern's own arithmetic: a killed writer's file may run to many megabytes.
  std::vector<int16_t> got;
  for (uint64_t n = 0; n < count;) {
    const uint64_t piece = std::min<uint64_t>(count - n, 1 << 16);
    got.resize(piece * channels);
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size() * 2));
    if (!in.good()) return false;
    for (uint64_t k = 0; k < piece; ++k) {
      for (uint16_t c = 0; c < channels; ++c) {
        if (got[k * channels + c] != sample(n + k, c)) return false;
      }
    }
    n += piece;
  }
  return true;
}

TEST(WavWriterTest, EveryFlushAndTheCloseLeaveAValidWavOfExactlyWhatWasWritten) {
  testkit::TempDir dir;
  struct Case {
    WavWriter::Format format;
    std::vector<uint64_t> blocks;  // frames appended between flushes
  };
  const Case cases[] = {
      {{16000, 1}, {1600, 1600, 0, 40000, 1}},  // the recording's form; a block past the 64 KiB kept
      {{48000, 2}, {480, 33000, 7}},
      {{8000, 1}, {}},                          // an empty recording
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.sample_rate) + " Hz, " + std::to_string(c.format.channels) + " ch");
    const fs::path path = dir.path() / "audio.wav";
    testkit::write_file(path, "an older file");
    auto wav = WavWriter::create(path, c.format);
    ASSERT_TRUE(wav) << wav.error().message;
    uint64_t written = 0;
    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      auto layout = wav_header::inspect(path);
      ASSERT_TRUE(layout) << layout.error().message;
      EXPECT_TRUE(layout->header_agrees());
      EXPECT_EQ(layout->frames(), written);
      EXPECT_EQ(layout->sample_rate, c.format.sample_rate);
      EXPECT_EQ(layout->channels, c.format.channels);
      EXPECT_EQ(layout->bits, 16);
      EXPECT_EQ(fs::file_size(path), WavWriter::HEADER_BYTES + written * 2 * c.format.channels);
      EXPECT_TRUE(holds_pattern(path, layout->data_offset, written, c.format.channels));
    };
    check("created");
    for (uint64_t block : c.blocks) {
      ASSERT_TRUE(wav->append(frames(written, block, c.format.channels)));
      written += block;
      EXPECT_EQ(wav->frames(), written);
      ASSERT_TRUE(wav->flush());
      check("flushed");
    }
    ASSERT_TRUE(wav->close());
    check("closed");
    EXPECT_FALSE(wav->append(frames(0, 1, c.format.channels))) << "a closed writer takes nothing";
  }
}

TEST(WavWriterTest, AWriterKilledAtAnyMomentLeavesAFileTheHeaderCheckRepairs) {
  // A process crash, not a power cut, is what is tested: memory-backed files
  // keep the flushes cheap, and a writer killed mid-flush ends at once rather
  // than when a busy disk has taken its data.
  std::optional<testkit::ScopedEnv> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  testkit::TempDir dir;
  std::mt19937 random(62);
  std::uniform_int_distribution<int> pause_us(0, 20'000);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const fs::path path = dir.path() / ("audio" + std::to_string(trial) + ".wav");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The capture's pace, much faster: 1,600 samples a tick, a flush every 5 ticks.
      auto wav = WavWriter::create(path);
      if (!wav) ::_exit(2);
      for (uint64_t tick = 0;; ++tick) {
        if (!wav->append(frames(tick * 1600, 1600, 1))) ::_exit(3);
        if (tick % 5 == 4 && !wav->flush()) ::_exit(4);
      }
    }
    // Killed once it has written something, at a random moment after.
    ASSERT_TRUE(testkit::eventually([&] {
      std::error_code ec;
      return fs::file_size(path, ec) > 20'000 && !ec;
    }));
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    auto layout = wav_header::inspect(path);
    ASSERT_TRUE(layout) << layout.error().message;
    const uint64_t on_disk = (fs::file_size(path) - WavWriter::HEADER_BYTES) / 2;
    EXPECT_LE(layout->declared_bytes / 2, on_disk) << "the header never gives more than is there";
    EXPECT_EQ(layout->frames(), on_disk);
    if (!layout->header_agrees()) {
      ASSERT_TRUE(wav_header::repair(path, *layout));
    }
    auto repaired = wav_header::inspect(path);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->header_agrees());
    EXPECT_EQ(repaired->frames(), on_disk);
    EXPECT_TRUE(holds_pattern(path, repaired->data_offset, on_disk, 1));
  }
}

}  // namespace
