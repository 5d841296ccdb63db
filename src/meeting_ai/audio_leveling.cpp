/*
 * Evens out the loudness of a mono 16-bit WAV in two passes over the input. The first pass of
 * level_wav reduces the samples to one RMS value per block, and block_gains turns these into one
 * gain per block; it looks at later blocks too, so it has to finish before writing starts. The
 * second pass interpolates a gain for each sample, limits the result softly and writes it out.
 */
#include "meeting_ai/audio_leveling.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace meeting_ai::leveling {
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
constexpr size_t CHUNK_SAMPLES = 16 * 1024;

struct SndfileClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

common::Error wav_error(SNDFILE* file) { return common::Error("wav", sf_strerror(file)); }

common::Result<Sndfile> open_mono16(const std::filesystem::path& path, SF_INFO& info) {
  info = {};
  SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
  if (raw == nullptr) return wav_error(nullptr);
  Sndfile file(raw);
  if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    return common::Error("unexpected_wav_format", "unexpected WAV format");
  }
  return file;
}

common::Error stopped() { return common::Error("stopped", "stopped"); }

// Reads the whole file in chunks, handing each on; a read error ends it.
// Answers false when `stop` ended it first.
template <typename Fn>
bool each_chunk(SNDFILE* file, std::vector<short>& buffer, const std::function<bool()>& stop, Fn&& fn) {
  for (;;) {
    if (stop && stop()) return false;
    const sf_count_t n = sf_read_short(file, buffer.data(), static_cast<sf_count_t>(buffer.size()));
    if (n <= 0) return true;
    fn(std::span<const short>(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

// An envelope of 0.05 asks for a gain of 2; 0.004 would ask for 25 and is held at 12, 0.5 would
// ask for 0.2 and is held at 0.3.
float wanted_gain(float envelope) { return std::clamp(TARGET_RMS / envelope, MIN_GAIN, MAX_GAIN); }

std::vector<float> block_gains(std::span<const float> rms) {
  const size_t count = rms.size();
  std::vector<float> envelope(count);
  // The envelope is the loudest block within five on either side, so the gain already falls before
  // a loud passage begins.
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
      if (rms[m] > NOISE_FLOOR) floor = std::min(floor, rms[m]);
    }
    // Speech must stand out from the quietest block above NOISE_FLOOR within 30: with a floor of
    // 0.01, an envelope of 0.02 counts as steady sound and 0.03 as speech.
    return envelope[k] > floor * NOISE_FACTOR;
  };
  std::vector<char> speech(count);
  for (size_t k = 0; k < count; ++k) speech[k] = is_speech(k) ? 1 : 0;

  // Starting at the first speech block's gain spares the opening a slow climb from 1.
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
      // Loud sound that isn't speech may lower the gain but not raise it; quieter blocks keep the
      // last gain.
      target = std::min(gain, wanted_gain(envelope[k]));
    }
    // The gain falls at once but rises by a fifth of the gap per block: from 1 towards 2 it goes
    // 1.2, then 1.36.
    gain = target < gain ? target : gain + RISE * (target - gain);
    gains[k] = gain;
  }
  return gains;
}

// Blends the gains of the two nearest block centres: sample 1600 is at position 0.5, halfway
// between blocks 0 and 1. Past the last centre both indexes name the last block. gains must not be
// empty.
float sample_gain(std::span<const float> gains, uint64_t n) {
  const int64_t last = static_cast<int64_t>(gains.size()) - 1;
  // Before the first block centre the position stays at 0: block 0's own gain,
  // with no step where the first centre is reached.
  const float p = std::max((static_cast<float>(n) - 800.0f) / 1600.0f, 0.0f);
  const float f = std::floor(p);
  const int64_t base = static_cast<int64_t>(f);
  const int64_t i = std::min(base, last);
  const int64_t j = std::min(base + 1, last);
  const float fraction = std::clamp(p - f, 0.0f, 1.0f);
  return gains[i] + fraction * (gains[j] - gains[i]);
}

float soft_limit(float y) {
  const float magnitude = std::fabs(y);
  if (magnitude <= KNEE) return y;
  const float r = 1.0f - KNEE;
  // tanh has slope 1 at zero, so the curve leaves the knee without a kink and flattens towards 1:
  // an input of 1.0 becomes about 0.976.
  const float limited = KNEE + r * std::tanh((magnitude - KNEE) / r);
  return y < 0.0f ? -limited : limited;
}

int16_t level_sample(int16_t sample, float gain) {
  const float y = soft_limit(static_cast<float>(sample) / 32768.0f * gain);
  const float scaled = std::clamp(y * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::trunc(scaled));
}

// input and output must be different files, since the output is opened for writing while the input
// is still to be read.
common::Status level_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::function<bool()>& stop) {
  std::vector<short> buffer(CHUNK_SAMPLES);

  // Block loudness.
  std::vector<float> rms;
  {
    SF_INFO info;
    auto in = open_mono16(input, info);
    if (!in) return in.take_error();
    double sum = 0.0;
    uint64_t filled = 0;
    const bool whole = each_chunk(in->get(), buffer, stop, [&](std::span<const short> chunk) {
      for (short s : chunk) {
        const double x = s / 32768.0;
        sum += x * x;
        if (++filled == BLOCK_SAMPLES) {
          rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(filled))));
          sum = 0.0;
          filled = 0;
        }
      }
    });
    if (!whole) return stopped();
    if (filled > 0) rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(filled))));
  }
  const std::vector<float> gains = block_gains(rms);

  // The leveled copy.
  SF_INFO info;
  auto in = open_mono16(input, info);
  if (!in) return in.take_error();
  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = info.format;
  SNDFILE* raw = sf_open(output.c_str(), SFM_WRITE, &out_info);
  if (raw == nullptr) return wav_error(nullptr);
  Sndfile out(raw);
  std::vector<short> leveled(CHUNK_SAMPLES);
  uint64_t n = 0;
  common::Status written;
  const bool whole = each_chunk(in->get(), buffer, stop, [&](std::span<const short> chunk) {
    // The callback can't end each_chunk, so after a failed write the remaining chunks are read and
    // dropped.
    if (!written) return;
    for (size_t k = 0; k < chunk.size(); ++k, ++n) leveled[k] = level_sample(chunk[k], sample_gain(gains, n));
    const auto count = static_cast<sf_count_t>(chunk.size());
    if (sf_write_short(out.get(), leveled.data(), count) != count) written = wav_error(out.get());
  });
  if (!written) return written;
  if (!whole) return stopped();
  // Closing by hand lets a failure at the end be reported; release keeps the unique_ptr from
  // closing the file again.
  if (sf_close(out.release()) != 0) return common::Error("wav", "the leveled WAV couldn't be finished");
  return {};
}

}  // namespace meeting_ai::leveling
