// The Meetings page's level strip of a recording: one byte per 100 ms of
// audio, decoded from the recording file whatever its format.
//
//   meeting_audio::LevelAccumulator acc;
//   if (meeting_audio::decode(path, acc)) acc.finish();   // acc.levels: one byte per 100 ms
//   auto levels = meeting_audio::waveform(path);           // or "Couldn't read the audio."
//
// Any thread; decoding blocks (the blocking pool or a thread of its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"

namespace meeting_audio {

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
// and the operating system's).
common::Status decode(const std::filesystem::path& path, LevelAccumulator& acc);

// The level strip of one file: decode, then finish; any decoding failure
// (also after some levels were made) is "Couldn't read the audio.".
common::Result<std::vector<uint8_t>> waveform(const std::filesystem::path& path);

}  // namespace meeting_audio
