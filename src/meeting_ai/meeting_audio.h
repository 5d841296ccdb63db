// The audio files of a meeting folder: which one is the recording, deleting
// it, and decoding it for the Meetings page's level strip.
//
//   auto audio = meeting_audio::file(folder);          // "audio.m4a", else "audio.wav", else none
//   meeting_audio::LevelAccumulator acc;
//   if (meeting_audio::decode(*audio, acc)) acc.finish();   // acc.levels: one byte per 100 ms
//
// Files of a meeting folder:
//   "audio.wav"          the recording (16-bit PCM, mono, 16 kHz in practice)
//   "audio.m4a"          the compressed recording (AAC, 32 kbit/s, mono)
//   "audio.levelled.wav" the sweep's leveled copy of the WAV; gone when its turn ends
//   "audio.part.m4a"     the converter's output; renamed to "audio.m4a" or deleted
//
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace meeting_ai::meeting_audio {

inline constexpr const char* WAV_NAME = "audio.wav";
inline constexpr const char* M4A_NAME = "audio.m4a";
inline constexpr const char* LEVELLED_NAME = "audio.levelled.wav";
inline constexpr const char* PART_NAME = "audio.part.m4a";

// The meeting's recording: the folder's "audio.m4a" when that is a regular
// file, else its "audio.wav" when that is one, else none. The one answer to
// where a meeting's audio lies.
std::optional<std::filesystem::path> file(const std::filesystem::path& meeting_folder);

// Deletes "audio.m4a", then "audio.wav"; a missing file is no error. Another
// failure on the M4A is answered at once (the WAV is then left alone).
common::Status remove(const std::filesystem::path& meeting_folder);

// The level strip's running state: one byte per window of 100 ms, counted
// over all channels. decode() sets `window` and appends full windows; the
// caller closes the last, partial one with finish().
struct LevelAccumulator {
  double sum = 0.0;       // of squared samples in the open window
  uint64_t count = 0;     // samples in the open window
  uint64_t window = 0;    // samples per window, set by decode() before the first sample
  std::vector<uint8_t> levels;

  // Appends the level of a partly filled window, if any.
  void finish();
};

// The level byte of an RMS value (fraction of full scale): -54 dBFS and
// quieter give 0, -6 dBFS and louder 255, linear in decibels between,
// rounded to nearest with halves away from zero.
uint8_t level_byte(double rms);

// Decodes the audio file at `path` into `acc`: the window is the track's rate
// / 10 (at least 1) frames times its channel count when it states one; every
// sample of every channel, interleaved, adds its square. The error texts are
// audio_codec::decode's ("no audio track", "no sample rate", the libraries'
// and the operating system's). Blocking: the blocking pool or a thread of its own.
common::Status decode(const std::filesystem::path& path, LevelAccumulator& acc);

// The level strip of one file: decode, then finish; any decoding failure
// (also after some levels were made) is "Couldn't read the audio.".
common::Result<std::vector<uint8_t>> waveform(const std::filesystem::path& path);

}  // namespace meeting_ai::meeting_audio
