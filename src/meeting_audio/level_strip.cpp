/*
 * Reduces decoded audio to one loudness byte per window. The decoder's callbacks add squared
 * samples to the accumulator, which emits a byte and resets whenever a window fills, across chunk
 * borders; finish() then closes the remainder.
 */
#include "meeting_audio/level_strip.h"

#include <algorithm>
#include <cmath>

#include "meeting_audio/audio_codec.h"
#include "meeting_audio/codes.h"

namespace meeting_audio {

uint8_t level_byte(double rms) {
  // The floor keeps log10 away from zero. An RMS of 0.1 is -20 dB: (-20 + 54) / 48 = 0.708, times
  // 255 gives 181.
  double v = (20.0 * std::log10(std::max(rms, 1e-9)) + 54.0) / 48.0;
  v = std::clamp(v, 0.0, 1.0);
  return static_cast<uint8_t>(std::clamp(std::round(v * 255.0), 0.0, 255.0));
}

void LevelAccumulator::finish() {
  if (count == 0) return;
  levels.push_back(level_byte(std::sqrt(sum / static_cast<double>(count))));
  sum = 0.0;
  count = 0;
}

common::Status decode(const std::filesystem::path& path, LevelAccumulator& acc) {
  audio_codec::DecodeHandlers handlers;
  handlers.on_start = [&](const audio_codec::StreamInfo& info) {
    // Stereo at 44,100 Hz gives 4,410 x 2 = 8,820 samples.
    uint64_t window = std::max(info.source_rate / 10, 1);
    if (info.source_channels > 0) window *= static_cast<uint64_t>(info.source_channels);
    acc.window = window;
  };
  handlers.on_samples = [&](std::span<const float> samples) {
    for (float x : samples) {
      acc.sum += static_cast<double>(x) * x;
      if (++acc.count == acc.window) {
        acc.levels.push_back(level_byte(std::sqrt(acc.sum / static_cast<double>(acc.window))));
        acc.sum = 0.0;
        acc.count = 0;
      }
    }
  };
  return audio_codec::decode(path, handlers);
}

common::Result<std::vector<uint8_t>> waveform(const std::filesystem::path& path) {
  LevelAccumulator acc;
  if (!decode(path, acc)) return common::Error(codes::UNREADABLE_AUDIO, "Couldn't read the audio.");
  acc.finish();
  return std::move(acc.levels);
}

}  // namespace meeting_audio
