/*
 * Turns interleaved microphone buffers into paced display frames. Each buffer is averaged to mono,
 * high-passed into a ring and measured for RMS, which a slow loudness envelope then scales down
 * for loud speakers. The costlier part, an FFT with its bands, centroid and onset value, runs only
 * when the capture's FrameClock allows another frame and the ring holds a full window. Filter,
 * ring, envelope, band peak and onset smoother persist between calls, each group under its own
 * mutex; clear_state resets all of them but the envelope.
 */
#include "overlay/audio_visualizer.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace overlay::audio_visualizer {
namespace {

constexpr float HIGH_PASS_RC = 0.001446863f;
constexpr float LOUDNESS_FLOOR = 0.014f;
constexpr float TARGET_LEVEL = 0.022f;
constexpr uint32_t MIN_RATE = 8000;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

long nearest_bin(double frequency, double rate) {
  return std::lround(frequency / rate * static_cast<double>(FFT_SIZE));
}

}  // namespace

struct Meter::Fft {
  Fft() : cfg(kiss_fft_alloc(static_cast<int>(FFT_SIZE), 0, nullptr, nullptr)) {
    for (size_t i = 0; i < FFT_SIZE; ++i) {
      hann[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                        static_cast<float>(FFT_SIZE - 1)));
    }
  }
  ~Fft() { kiss_fft_free(cfg); }
  kiss_fft_cfg cfg;
  std::array<float, FFT_SIZE> hann{};
};

nlohmann::ordered_json to_json(const Frame& frame, uint64_t session_id) {
  nlohmann::ordered_json out;
  out["sessionId"] = session_id;
  out["level"] = frame.level;
  out["rms"] = frame.rms;
  out["bands"] = frame.bands;
  out["centroid"] = frame.centroid;
  out["transient"] = frame.transient;
  return out;
}

Meter::Meter() = default;

const Meter::Fft& Meter::fft() {
  std::call_once(fft_once_, [this] { fft_ = std::make_unique<Fft>(); });
  return *fft_;
}
// Defined here, where Fft is complete, because the unique_ptr to it cannot be destroyed from the
// header's forward declaration.
Meter::~Meter() = default;

void Meter::clear_state() {
  {
    std::lock_guard<std::mutex> lock(signal_mu_);
    ring_next_ = 0;
    ring_count_ = 0;
    x_prev_ = 0;
    y_prev_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(onset_mu_);
    rms_smooth_ = 0;
  }
  std::lock_guard<std::mutex> lock(peak_mu_);
  band_peak_ = 0.05f;
}

std::optional<Frame> Meter::on_audio_chunk(std::span<const float> samples, uint16_t channel_count,
                                           uint32_t sample_rate, FrameClock& clock,
                                           std::chrono::steady_clock::time_point now) {
  const size_t c = channel_count == 0 ? 1 : channel_count;
  if (samples.size() < c) return std::nullopt;
  const size_t n = samples.size() / c;
  // Rates up to 8,000, zero included, count as 8,000, which keeps 1 / rate finite below.
  const float rate = static_cast<float>(sample_rate <= MIN_RATE ? MIN_RATE : sample_rate);

  // High-pass into the ring.
  double sum_squares = 0;
  {
    std::lock_guard<std::mutex> lock(signal_mu_);
    // First-order high-pass coefficient, dependent on the rate: at 48,000 Hz it is 0.001446863 /
    // (0.001446863 + 0.0000208), about 0.986.
    const float alpha = HIGH_PASS_RC / (HIGH_PASS_RC + 1.0f / rate);
    for (size_t f = 0; f < n; ++f) {
      float x = 0;
      for (size_t ch = 0; ch < c; ++ch) x += samples[f * c + ch];
      x /= static_cast<float>(c);
      const float y = alpha * (y_prev_ + x - x_prev_);
      x_prev_ = x;
      y_prev_ = y;
      ring_[ring_next_] = y;
      ring_next_ = (ring_next_ + 1) % RING_SIZE;
      ring_count_ = std::min(RING_SIZE, ring_count_ + 1);
      sum_squares += static_cast<double>(y) * y;
    }
  }
  const float r = static_cast<float>(std::sqrt(sum_squares / static_cast<double>(n)));

  float envelope = 0;
  {
    std::lock_guard<std::mutex> lock(loudness_mu_);
    // Quiet buffers leave the envelope alone, so pauses do not wear it down. Louder ones pull it
    // up with a 0.4 s time constant and down with 4 s, weighted by the buffer's duration so that
    // buffer size does not matter.
    if (r > LOUDNESS_FLOOR) {
      const float tau = r > loudness_ ? 0.4f : 4.0f;
      const float g = std::exp(-(static_cast<float>(n) / rate) / tau);
      loudness_ += (1.0f - g) * (r - loudness_);
    }
    envelope = loudness_;
  }
  // Never amplifies: an envelope of 0.044 gives a gain of 0.5, and anything at or below 0.022
  // gives 1.
  const float gain = std::min(TARGET_LEVEL / std::max(envelope, TARGET_LEVEL), 1.0f);
  const float v = r * gain;
  const float level = clamp01((v - 0.0035f) / 0.0315f);
  // Opens fully at v = 0.014, well before level reaches 1 at 0.035, so soft speech already shows
  // bands.
  const float gate = clamp01((v - 0.0035f) / 0.0105f);

  // Held until return, so the check and the later update of last_ are one step. The cast
  // truncates: 33.9 ms counts as 33 and yields no frame.
  std::unique_lock<std::mutex> paced(clock.mu_);
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - clock.last_) < FRAME_INTERVAL) return std::nullopt;

  std::array<float, FFT_SIZE> window{};
  {
    std::lock_guard<std::mutex> lock(signal_mu_);
    // Leaves the clock untouched, so the next buffer can try again at once.
    if (ring_count_ < FFT_SIZE) return std::nullopt;
    // Oldest of the newest 1,024 samples: with ring_next_ at 100 it is 1,124, and the copy wraps
    // past 2,047 to end at 99.
    const size_t start = (ring_next_ + RING_SIZE - FFT_SIZE) % RING_SIZE;
    for (size_t i = 0; i < FFT_SIZE; ++i) window[i] = ring_[(start + i) % RING_SIZE];
  }
  const float s = gate * gate * (3.0f - 2.0f * gate);

  double mean = 0;
  for (float x : window) mean += x;
  mean /= static_cast<double>(FFT_SIZE);
  std::array<kiss_fft_cpx, FFT_SIZE> in{};
  std::array<kiss_fft_cpx, FFT_SIZE> out{};
  const Fft& plan = fft();
  for (size_t i = 0; i < FFT_SIZE; ++i) {
    // The mean goes before the window is applied; otherwise a constant offset would spread into
    // the lowest bins.
    in[i].r = (window[i] - static_cast<float>(mean)) * plan.hann[i];
    in[i].i = 0;
  }
  kiss_fft(plan.cfg, in.data(), out.data());

  constexpr size_t HALF = FFT_SIZE / 2;
  std::array<float, HALF> magnitude{};
  double sum_m = 0;
  double sum_km = 0;
  for (size_t k = 1; k < HALF; ++k) {
    magnitude[k] = std::hypot(out[k].r, out[k].i);
    sum_m += magnitude[k];
    sum_km += static_cast<double>(k) * magnitude[k];
  }
  Frame frame;
  frame.level = level;
  frame.rms = v;
  // Magnitude-weighted mean bin over 512: energy in bin 128 alone gives 0.25. Near-silence gives 0
  // instead of a division by almost nothing.
  frame.centroid = sum_m > 1e-10 ? clamp01(static_cast<float>(sum_km / sum_m / static_cast<double>(HALF))) : 0.0f;

  const double top = std::max(std::min(0.45 * rate, 9000.0), 220.0);
  std::array<float, BAND_COUNT> band{};
  for (size_t b = 0; b < BAND_COUNT; ++b) {
    auto edge = [&](size_t j) {
      return std::exp(std::log(110.0) + (static_cast<double>(j) / BAND_COUNT) * std::log(top / 110.0));
    };
    long lo = nearest_bin(edge(b), rate);
    long hi = nearest_bin(edge(b + 1), rate);
    lo = lo == 0 ? 1 : std::min<long>(lo, HALF - 1);
    // Each band keeps at least one bin, however narrow. At 48,000 Hz the first band spans 110 to
    // about 145 Hz, bins 2 to 3, so it averages bin 2 alone.
    hi = hi == 0 ? lo + 1 : std::max<long>(std::min<long>(hi, HALF - 1), lo + 1);
    double total = 0;
    long count = 0;
    for (long k = lo; k < hi && k < static_cast<long>(HALF); ++k, ++count) total += magnitude[k];
    band[b] = count > 0 ? static_cast<float>(total / static_cast<double>(count)) : 0.0f;
  }

  float peak = 0;
  {
    float largest = 0;
    for (float x : band) {
      if (!std::isnan(x)) largest = std::max(largest, x);
    }
    largest = std::max(largest, 1e-8f);
    std::lock_guard<std::mutex> lock(peak_mu_);
    // Rises at once and falls 6% per frame; the 0.02 floor keeps faint noise from being stretched
    // to full height.
    band_peak_ = std::max({0.94f * band_peak_, largest, 0.02f});
    peak = band_peak_;
  }
  const float scale = std::min((std::sqrt(level) * 0.95f + 0.38f) * s, 1.0f);
  for (size_t b = 0; b < BAND_COUNT; ++b) {
    frame.bands[b] = std::min(std::pow(band[b] / peak, 0.62f), 1.0f) * scale;
  }
  {
    std::lock_guard<std::mutex> lock(onset_mu_);
    const float p = rms_smooth_;
    rms_smooth_ = 0.88f * p + 0.12f * v;
    // Measured against the average from before this frame: v = 0.02 over p = 0.01 gives 0.42 times
    // the gate.
    frame.transient = s * std::min(std::max(v - p, 0.0f) * 42.0f, 1.0f);
  }
  clock.last_ = now;
  return frame;
}

}  // namespace overlay::audio_visualizer
