// Audio as the engine's callers hand it over: interleaved signed 16-bit
// samples, the WAV file a recording becomes for a speech model, reading one
// back, and the conversion to mono at one rate that in-process recognition
// reads.
//
//   auto wav = engine::wav_bytes(samples, 48000, 2);           // 44-byte header, then the samples
//   auto audio = engine::read_wav(*wav);                       // rate, channels, samples (16-bit PCM only)
//   auto mono = engine::normalize_audio_chunk(samples, 48000, 2, 16000);
//
// wav_bytes writes the plain PCM header (44 bytes) for one or two channels
// and the WAVE_FORMAT_EXTENSIBLE one (68 bytes, channel mask of the lowest
// min(channels, 18) bits) above two; every number little-endian. A recording
// of 120 s at 48 kHz stereo is 23,040,044 bytes; the WAV is built in one
// allocation.
//
// Pure apart from read_wav_file's read; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace engine {

inline constexpr std::string_view INVALID_AUDIO_FORMAT_TEXT = "Invalid audio format";

// The bytes of a WAV file of `samples` (signed 16-bit, interleaved). A rate
// or channel count of 0: INVALID_AUDIO_FORMAT_TEXT; more data than a WAV's
// 32-bit sizes hold: "The recording is too long for a WAV file.".
common::Result<std::string> wav_bytes(std::span<const int16_t> samples, uint32_t sample_rate, uint16_t channels);

// A WAV as read back.
struct WavAudio {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  // Whether its samples are signed 16-bit integers (plain or extensible
  // header); only then are `samples` read.
  bool pcm16 = false;
  std::vector<int16_t> samples;
};

// A WAV from memory or from a file (libsndfile). Fails with the reader's
// own text when it is not a readable WAV.
common::Result<WavAudio> read_wav(std::string_view bytes);
common::Result<WavAudio> read_wav_file(const std::filesystem::path& path);

// Interleaved 16-bit samples at `source_rate` with `channels` channels to mono
// at `target_rate`: frames averaged (truncating; a trailing partial frame over
// the samples it has), then linear interpolation, rounded half away from zero.
std::vector<int16_t> normalize_audio_chunk(std::span<const int16_t> samples, uint32_t source_rate, uint16_t channels,
                                           uint32_t target_rate);

}  // namespace engine
