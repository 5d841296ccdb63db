/*
 * Runs the Goertzel recurrence once over the samples, keeping just two state values.
 */
#include "support/tone_power.h"

#include <cmath>
#include <numbers>

namespace testkit {

double tone_power(std::span<const int16_t> samples, double sample_rate, double frequency_hz) {
  if (samples.empty()) return 0;
  const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency_hz / sample_rate);
  double s1 = 0;
  double s2 = 0;
  for (int16_t sample : samples) {
    const double s0 = sample / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(samples.size());
  // Power grows with the square of the length; a full-scale sine at this frequency gives about
  // 0.25.
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

}  // namespace testkit
