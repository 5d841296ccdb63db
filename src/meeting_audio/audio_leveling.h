// Evening out the loudness of a meeting recording before it is compressed.
//
//   if (auto st = leveling::level_wav(folder / "audio.wav", folder / "audio.levelled.wav"); !st) ...
//
// The recording is cut into blocks of 1,600 samples (100 ms at 16 kHz). Each
// block's loudness (RMS) sets a wanted gain towards a level of 0.1 of full
// scale, limited to 0.3..12; gain falls at once and rises by a fifth of the gap
// per block, only speech blocks (loud enough, and above the surrounding noise
// floor) pull it up, and gains are interpolated sample by sample between block
// centres. A soft limiter above 0.9 of full scale keeps peaks in range. All of
// it is single-precision arithmetic, so the same input gives the same output
// on every machine.
//
// Memory: the WAV is read twice and written once in chunks; only per-block
// lists are kept (one float per block: 144,000 for four hours at 16 kHz).
// Blocking; any thread; calls share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"

namespace meeting_audio::leveling {

inline constexpr uint64_t BLOCK_SAMPLES = 1600;

// What a block of this envelope wants: 0.1 / envelope, limited to 0.3..12
// (only meaningful for an envelope of at least 0.004).
float wanted_gain(float envelope);

// One gain per block from the blocks' RMS values (fractions of full scale):
// envelope (largest RMS within 5 blocks either side), noise threshold (2.5 x
// the smallest RMS above 0.00001 within 30 blocks either side), speech test,
// then the gain walk from the first speech block's wanted gain (1.0 without
// speech).
std::vector<float> block_gains(std::span<const float> block_rms);

// The gain of sample `n`: interpolated between the centres of the blocks
// around it; before the first centre it is block 0's gain, after the last the
// last block's. `gains` must not be empty.
float sample_gain(std::span<const float> gains, uint64_t n);

// The limiter: magnitudes above 0.9 approach 1.0 (0.95 becomes about 0.946).
float soft_limit(float y);

// One 16-bit sample through a gain and the limiter, written at 32,767 per
// unit and truncated toward zero.
int16_t level_sample(int16_t sample, float gain);

// Writes the leveled copy of a mono 16-bit WAV to `output` (created or
// replaced) in the same WAV format. Fails with "unexpected WAV format" for
// other channel counts or sample sizes, else with the WAV reader's or writer's
// error text. A read error ends a pass as if the file had ended there.
// `stop` is asked between chunks; true ends the work with the error "stopped".
common::Status level_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::function<bool()>& stop = {});

}  // namespace meeting_audio::leveling
