/*
 * Turns the loudness of a recording's blocks into gains and applies them to 16-bit samples.
 * block_gains() needs the RMS list of the whole recording first, because it looks ahead as well as
 * back; sample_gain() then reads its result for each sample position, and level_sample() applies
 * that gain through soft_limit(). The functions keep no state between calls.
 */
#include "meeting_audio/audio_leveling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace meeting_audio::leveling {
namespace {

constexpr float SPEECH_ENVELOPE = 0.004f;
constexpr float NOISE_FLOOR = 0.00001f;
constexpr float NOISE_FACTOR = 2.5f;
constexpr float TARGET_RMS = 0.1f;
constexpr float MIN_GAIN = 0.3f;
constexpr float MAX_GAIN = 12.0f;
constexpr float RISE = 0.2f;
constexpr float KNEE = 0.9f;
constexpr size_t ENVELOPE_REACH = 5;
constexpr size_t NOISE_REACH = 30;

}  // namespace

float wanted_gain(float envelope) { return std::clamp(TARGET_RMS / envelope, MIN_GAIN, MAX_GAIN); }

std::vector<float> block_gains(std::span<const float> rms) {
  const size_t count = rms.size();
  std::vector<float> envelope(count);
  // A peak at block 10 sets the envelope of blocks 5 to 15, so the gain is already down before the
  // loud block arrives. With no blocks the loops do not run, count - 1 is not evaluated, and the
  // result is empty.
  for (size_t k = 0; k < count; ++k) {
    const size_t from = k >= ENVELOPE_REACH ? k - ENVELOPE_REACH : 0;
    const size_t to = std::min(count - 1, k + ENVELOPE_REACH);
    float top = 0.0f;
    for (size_t m = from; m <= to; ++m) top = std::max(top, rms[m]);
    envelope[k] = top;
  }
  auto is_speech = [&](size_t k) {
    if (envelope[k] < SPEECH_ENVELOPE) return false;
    const size_t from = k >= NOISE_REACH ? k - NOISE_REACH : 0;
    const size_t to = std::min(count - 1, k + NOISE_REACH);
    float floor = std::numeric_limits<float>::infinity();
    for (size_t m = from; m <= to; ++m) {
      // Near-silent blocks are left out, as a floor of 0 would let every envelope pass the test
      // below.
      if (rms[m] > NOISE_FLOOR) floor = std::min(floor, rms[m]);
    }
    // The level must stand out from its surroundings: 0.05 over a floor of 0.01 passes (threshold
    // 0.025), but a steady hum of 0.05 is its own floor and does not.
    return envelope[k] > floor * NOISE_FACTOR;
  };
  std::vector<char> speech(count);
  for (size_t k = 0; k < count; ++k) speech[k] = is_speech(k) ? 1 : 0;

  // Starting from the first speech block's gain spares the opening words a slow climb from 1.0.
  float gain = 1.0f;
  for (size_t k = 0; k < count; ++k) {
    if (speech[k]) {
      gain = wanted_gain(envelope[k]);
      break;
    }
  }
  std::vector<float> gains(count);
  for (size_t k = 0; k < count; ++k) {
    float target = gain;
    if (speech[k]) {
      target = wanted_gain(envelope[k]);
    } else if (envelope[k] >= SPEECH_ENVELOPE) {
      // Loud sound that is not speech may lower the gain but not raise it: at gain 2, an envelope
      // of 0.2 brings it to 0.5, while 0.02 leaves it at 2.
      target = std::min(gain, wanted_gain(envelope[k]));
    }
    // From 4 towards 2 the gain drops in one block; from 1 towards 2 it goes 1.2, 1.36 and so on.
    gain = target < gain ? target : gain + RISE * (target - gain);
    gains[k] = gain;
  }
  return gains;
}

float sample_gain(std::span<const float> gains, uint64_t n) {
  const int64_t last = static_cast<int64_t>(gains.size()) - 1;
  // Before the first block centre the position stays at 0: block 0's own gain,
  // with no step where the first centre is reached.
  const float p = std::max((static_cast<float>(n) - 800.0f) / 1600.0f, 0.0f);
  const float f = std::floor(p);
  const int64_t base = static_cast<int64_t>(f);
  const int64_t i = std::min(base, last);
  // Both indexes stop at the last block, so samples past its centre get its gain. The 800 and 1600
  // above are half a block and a block, and must follow BLOCK_SAMPLES: sample 1600 lies midway
  // between blocks 0 and 1.
  const int64_t j = std::min(base + 1, last);
  const float fraction = std::clamp(p - f, 0.0f, 1.0f);
  return gains[i] + fraction * (gains[j] - gains[i]);
}

float soft_limit(float y) {
  const float magnitude = std::fabs(y);
  if (magnitude <= KNEE) return y;
  const float r = 1.0f - KNEE;
  // The curve leaves the knee with slope 1, so there is no corner at 0.9; an input of 1.2 gives
  // about 0.9995.
  const float limited = KNEE + r * std::tanh((magnitude - KNEE) / r);
  return y < 0.0f ? -limited : limited;
}

int16_t level_sample(int16_t sample, float gain) {
  const float y = soft_limit(static_cast<float>(sample) / 32768.0f * gain);
  // Sample 16384 at gain 2 reaches 1.0, is limited to about 0.976 and is written as 31985.
  const float scaled = std::clamp(y * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::trunc(scaled));
}

}  // namespace meeting_audio::leveling
