// The sound cues: which names play, that nothing plays with the setting off,
// and that the files handed to the player are short, well-formed WAVs.
#include "dictation/sound_cues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "platform/sim/desktop_sim.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"

namespace {

namespace cues = dictation::sound_cues;

// Reads `width` bytes starting at `at`, lowest byte first, so the bytes 2C 01 give 0x2C + 0x100 =
// 300. The cast to uint8_t comes first because a plain char may be signed, and a byte such as 0x80
// would then spread ones over the higher bits. Offsets are not checked here, so the caller must
// know the string is long enough.
uint32_t le(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}

std::vector<std::string> played(const platform::sim::SimDesktop& sim) {
  std::vector<std::string> out;
  for (const auto& call : sim.calls("sounds")) out.push_back(call["file"].get<std::string>());
  return out;
}

TEST(SoundCues, EachNamePlaysItsOwnFileOnlyWhileSoundEffectsAreOn) {
  struct Row {
    std::string name;
    bool enabled;
    std::string file;  // "" plays nothing
  };
  // "Start" with a capital must play nothing, so names are matched by exact case. An unknown name
  // is silent as well, not an error.
  const std::vector<Row> rows{
      {"start", true, "start.wav"},   {"stop", true, "stop.wav"},  {"success", true, "success.wav"},
      {"Start", true, ""},            {"beep", true, ""},          {"start", false, ""},
      {"stop", false, ""},            {"success", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + (row.enabled ? " on" : " off"));
    // A new folder and desktop for each row keep one row's recorded calls out of the next row's
    // list.
    testkit::TempDir dir;
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    cues::play_sfx(desktop->sounds(), row.enabled, dir.path(), row.name);
    const auto files = played(testkit::sim(*desktop));
    if (row.file.empty()) {
      EXPECT_TRUE(files.empty());
    } else {
      EXPECT_EQ(files, (std::vector<std::string>{(dir.path() / row.file).string()}));
    }
  }
}

TEST(SoundCues, TheFilesAreShortDistinctMonoWavs) {
  testkit::TempDir dir;
  std::vector<std::string> all;
  for (auto cue : {cues::Cue::Start, cues::Cue::Stop, cues::Cue::Success}) {
    SCOPED_TRACE(std::string(cues::file_name(cue)));
    const auto path = cues::ensure_cue_file(dir.path(), cue);
    ASSERT_TRUE(path.has_value());
    std::ifstream in(*path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    // Must stop the test: the header reads below reach offset 43, and substr throws when its start
    // lies past the end.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    // The RIFF size leaves out the four-byte tag and the size field itself, hence 8 less than the
    // file.
    EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(le(bytes, 20, 2), 1u);  // PCM
    EXPECT_EQ(le(bytes, 22, 2), 1u);  // mono
    const uint32_t rate = le(bytes, 24, 4);
    EXPECT_EQ(le(bytes, 34, 2), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    const uint32_t data = le(bytes, 40, 4);
    // Samples start at byte 44 and run to the end, so no other chunk may follow them.
    EXPECT_EQ(data, bytes.size() - 44);
    // Two bytes make one 16-bit mono sample. At a rate of 44100, for example, 8820 data bytes are
    // 4410 samples, or 0.1 seconds.
    const double seconds = static_cast<double>(data) / 2 / rate;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 0.25);
    all.push_back(bytes);
    // A damaged file is made again.
    testkit::write_file(*path, "not a sound");
    ASSERT_TRUE(cues::ensure_cue_file(dir.path(), cue));
    std::ifstream again(*path, std::ios::binary);
    std::stringstream rewritten;
    rewritten << again.rdbuf();
    // Read back from the first path, so the repair must land in the same place and produce
    // identical bytes every time.
    EXPECT_EQ(rewritten.str(), bytes);
  }
  EXPECT_NE(all[0], all[1]);
  EXPECT_NE(all[1], all[2]);
}

}  // namespace
