// A meeting folder's recording: which file holds it, and deleting it.
#include "meetings/recording_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(RecordingFile, CompressedWinsAndRemoveTakesBoth) {
  testkit::TempDir dir;
  const fs::path m4a = dir.path() / "audio.m4a", wav_path = dir.path() / "audio.wav";
  EXPECT_EQ(meetings::recording_file(dir.path()), std::nullopt);
  testkit::write_file(wav_path, "w");
  EXPECT_EQ(meetings::recording_file(dir.path()), wav_path);
  testkit::write_file(m4a, "m");
  EXPECT_EQ(meetings::recording_file(dir.path()), m4a);
  ASSERT_TRUE(meetings::remove_recording(dir.path()));
  EXPECT_FALSE(fs::exists(m4a) || fs::exists(wav_path));
  EXPECT_TRUE(meetings::remove_recording(dir.path()));  // nothing left is no error

  // A folder named like the M4A is not a recording; failing to delete it stops there.
  fs::create_directory(m4a);
  testkit::write_file(m4a / "x", "");
  testkit::write_file(wav_path, "w");
  EXPECT_EQ(meetings::recording_file(dir.path()), wav_path);
  EXPECT_FALSE(meetings::remove_recording(dir.path()));
  EXPECT_TRUE(fs::exists(wav_path));
}

}  // namespace
