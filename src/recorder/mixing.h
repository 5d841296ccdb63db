// The sample work of a meeting recording's capture: the queues each source
// fills, the 100 ms block taken from each per tick, the microphone's
// automatic gain, the loudness of a block and the mix of the two sources.
//
//   recorder::SampleQueue mic;
//   mic.deliver(buffer, 48000, 2);             // the microphone's callback: any format, to 16 kHz mono
//   auto block = mic.take();                   // the capture thread, once a tick: exactly 1,600 samples
//   recorder::Gain gain;
//   const float raw = recorder::level(block);  // RMS ÷ 32,768
//   gain.apply(block, raw);                    // the gain learns from raw and levels the block
//   recorder::mix(block, other, mixed);        // saturating sum
//
// The queues are the only thing the capture thread shares with the sources'
// callbacks; each holds its lock only to append or to take. Gain belongs to
// one thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio_host.h"

namespace recorder {

inline constexpr uint32_t RECORDING_RATE = 16000;
// One tick: 100 ms at 16 kHz.
inline constexpr size_t TICK_SAMPLES = 1600;
// A queue holding more than 0.6 s at a tick is cut to its newest 0.2 s, so a
// stalled source or a late thread never lets the mix drift behind real time.
inline constexpr size_t BACKLOG_LIMIT = 9600;
inline constexpr size_t BACKLOG_KEPT = 3200;

using Block = std::array<int16_t, TICK_SAMPLES>;

// A captured buffer as signed 16-bit samples: unsigned ones less 32,768;
// floats clamped to [-1, 1], times 32,767, truncated.
std::vector<int16_t> to_i16(const platform::AudioBuffer& buffer);
// The same into `out` (replacing what it held), reusing its memory.
void to_i16(const platform::AudioBuffer& buffer, std::vector<int16_t>& out);

// 16 kHz mono samples on their way from a source to the capture thread.
class SampleQueue {
 public:
  void push(std::span<const int16_t> samples);
  // A buffer of the device's own rate and channels, as 16 kHz mono. From
  // one thread at a time (a stream's callback).
  void deliver(const platform::AudioBuffer& buffer, uint32_t rate, uint16_t channels);
  // The oldest 1,600 samples, padded with zeros; past the backlog limit the
  // older samples are dropped first, keeping the newest 3,200.
  Block take();
  size_t size() const;

 private:
  mutable std::mutex mu_;  // guards samples_
  std::deque<int16_t> samples_;
  std::vector<int16_t> converted_;  // deliver's own, kept between buffers
};

// RMS of the samples ÷ 32,768 (0 for none).
float level(std::span<const int16_t> samples);

// The microphone's automatic gain: it looks at the raw levels of the last
// 10 s (100 ticks) and aims to bring the loudest to 0.05 and the quiet tenth
// to 0.002, whichever asks for less, between 1 and 100 times; it falls at
// once and rises at most 5 % a tick.
class Gain {
 public:
  static constexpr size_t WINDOW = 100;

  // Learns the tick's raw level, then scales the block when the gain is
  // above 1 (each sample truncated and kept within 16 bits).
  void apply(std::span<int16_t> block, float raw);
  float gain() const { return gain_; }

 private:
  std::deque<float> window_;  // oldest first
  std::vector<float> sorted_;  // the window sorted, kept between ticks
  float gain_ = 1.0f;
};

// out[i] := a[i] + b[i], kept within 16 bits, over the shorter of the three.
void mix(std::span<const int16_t> a, std::span<const int16_t> b, std::span<int16_t> out);

}  // namespace recorder
