// Media files made at test time with the ffmpeg command-line tool (a test
// package, scripts/lib.sh): tones and silences from its lavfi sources encoded
// as the test asks.
//
//   testkit::media::make(dir / "talk.mp3", {"-f", "lavfi", "-i", "sine=f=440:d=3"});
//   testkit::media::make(dir / "clip.mp4", testkit::media::with_video(3), {"-c:v", "mpeg4", "-c:a", "aac"});
//
//   testkit::media::make_all({{dir / "a.mp3", testkit::media::tone(3)}, {dir / "b.flac", testkit::media::tone(3)}});
//
// Each file is one ffmpeg run (at most 60 s); a file not made fails the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testkit::media {

// Runs `ffmpeg -y -loglevel error <inputs> <outputs> <path>`; whether the file was made.
bool make(const std::filesystem::path& path, const std::vector<std::string>& inputs,
          const std::vector<std::string>& outputs = {});

// One file for make_all: where, and the arguments as make takes them.
struct Recipe {
  std::filesystem::path path;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
// Makes every file, their ffmpeg runs side by side (each starts slowly, and
// mostly waits while it does); whether all were made.
bool make_all(const std::vector<Recipe>& files);

// The inputs of a `seconds` long 440 Hz tone at `rate` with `channels`.
std::vector<std::string> tone(double seconds, int rate = 44100, int channels = 1);
// The inputs of the tone plus a small test picture as a video track.
std::vector<std::string> with_video(double seconds);

// Whether the ffmpeg command-line tool is there.
bool available();

}  // namespace testkit::media
