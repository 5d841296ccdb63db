/*
 * Turns captured audio into 16-bit blocks and levels and mixes them. deliver() converts a source's
 * buffer and queues it, take() removes one tick's block from the other end, and level() measures
 * the block for Gain::apply before mix() adds the two sources. The queue's lock covers only its
 * samples; conversion happens outside it.
 */
#include "recorder/mixing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio.h"

namespace recorder {

namespace {

int16_t clamp16(double v) {
  // Clamped before the cast, since casting an out-of-range double to int16_t is undefined.
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// 0.05 / loudest or 0.002 / quiet; a silent level asks for everything.
float quotient(float want, float level) {
  return level > 0 ? want / level : std::numeric_limits<float>::infinity();
}

}  // namespace

std::vector<int16_t> to_i16(const platform::AudioBuffer& buffer) {
  std::vector<int16_t> out;
  to_i16(buffer, out);
  return out;
}

void to_i16(const platform::AudioBuffer& buffer, std::vector<int16_t>& out) {
  out.clear();
  if (const auto* f = std::get_if<std::span<const float>>(&buffer)) {
    out.reserve(f->size());
    for (float x : *f) {
      // std::clamp would pass a NaN through, so it becomes silence first. 0.5 gives 16383, and -1
      // gives -32767.
      const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
      out.push_back(clamp16(std::trunc(static_cast<double>(c) * 32767.0)));
    }
  } else if (const auto* i = std::get_if<std::span<const int16_t>>(&buffer)) {
    out.assign(i->begin(), i->end());
  } else if (const auto* u = std::get_if<std::span<const uint16_t>>(&buffer)) {
    out.reserve(u->size());
    for (uint16_t x : *u) out.push_back(static_cast<int16_t>(static_cast<int32_t>(x) - 32768));
  }
}

void SampleQueue::push(std::span<const int16_t> samples) {
  std::lock_guard lock(mu_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void SampleQueue::deliver(const platform::AudioBuffer& buffer, uint32_t rate, uint16_t channels) {
  to_i16(buffer, converted_);
  if (converted_.empty() || rate == 0 || channels == 0) return;
  const std::vector<int16_t> mono = engine::normalize_audio_chunk(converted_, rate, channels, RECORDING_RATE);
  push(mono);
}

Block SampleQueue::take() {
  Block block{};
  std::lock_guard lock(mu_);
  // With 10,000 samples queued, 6,800 are dropped, 1,600 returned and 1,600 left; exactly 9,600
  // are not cut.
  if (samples_.size() > BACKLOG_LIMIT) {
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(BACKLOG_KEPT));
  }
  const size_t n = std::min(samples_.size(), TICK_SAMPLES);
  std::copy_n(samples_.begin(), n, block.begin());
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
  return block;
}

size_t SampleQueue::size() const {
  std::lock_guard lock(mu_);
  return samples_.size();
}

float level(std::span<const int16_t> samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  // Dividing by at least 1 keeps an empty span from giving 0 / 0. A block of constant 16,384 gives
  // 0.5.
  return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<size_t>(samples.size(), 1))) / 32768.0);
}

void Gain::apply(std::span<int16_t> block, float raw) {
  if (window_.size() >= WINDOW) window_.pop_front();
  window_.push_back(raw);
  sorted_.assign(window_.begin(), window_.end());
  std::sort(sorted_.begin(), sorted_.end());
  const float loudest = sorted_.back();
  // Index 10 of a full window; with fewer than ten levels it is the lowest.
  const float quiet = sorted_[sorted_.size() / 10];
  // Loudest 0.01 and quiet 0.001 ask for 5 and 2, so the target is 2; from a gain of 1 that takes
  // 15 ticks. If both are 0, the infinite target is clamped to 100.
  float target = std::min(quotient(0.05f, loudest), quotient(0.002f, quiet));
  target = std::clamp(target, 1.0f, 100.0f);
  gain_ = target < gain_ ? target : std::min(gain_ * 1.05f, target);
  if (gain_ <= 1.0f) return;
  for (int16_t& s : block) s = clamp16(std::trunc(static_cast<double>(s) * gain_));
}

void mix(std::span<const int16_t> a, std::span<const int16_t> b, std::span<int16_t> out) {
  const size_t n = std::min({a.size(), b.size(), out.size()});
  // Summed in 32 bits: 30,000 + 10,000 is stored as 32,767 instead of wrapping.
  for (size_t i = 0; i < n; ++i) out[i] = clamp16(static_cast<int32_t>(a[i]) + b[i]);
}

}  // namespace recorder
