// How strongly a recording holds one frequency (the Goertzel filter), for
// tests that find a played tone in what was captured.
//
//   EXPECT_GT(testkit::tone_power(samples, 16000, 1000), 50 * testkit::tone_power(samples, 16000, 1500));
#pragma once

#include <cstdint>
#include <span>

namespace testkit {

// The power of `frequency_hz` in `samples` (full scale ±32,768), normalised by
// the sample count, so runs of different length compare.
double tone_power(std::span<const int16_t> samples, double sample_rate, double frequency_hz);

}  // namespace testkit
