// The overlay pill's voice meter: every microphone buffer goes through a
// 110 Hz high-pass into the analysis state, and at most one frame every 34 ms
// comes out as the level, a 16-band spectrum, the spectral centroid and an
// onset value ("audio-visualizer-frame").
//
//   overlay::audio_visualizer::Meter meter;                 // one per application
//   meter.clear_state();                                    // a capture starts
//   overlay::audio_visualizer::FrameClock clock(now);       // per capture
//   if (auto frame = meter.on_audio_chunk(samples, 2, 48000, clock, now))
//     app.emit("audio-visualizer-frame", to_json(*frame, session_id));
//
// Thread-safe: on_audio_chunk runs on the audio callback thread and never
// waits for anything but the meter's own short locks; clear_state may run on
// any thread. The loudness envelope carries over from capture to capture.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace overlay::audio_visualizer {

inline constexpr size_t BAND_COUNT = 16;
inline constexpr size_t FFT_SIZE = 1024;
inline constexpr size_t RING_SIZE = 2048;
inline constexpr std::chrono::milliseconds FRAME_INTERVAL{34};

struct Frame {
  float level = 0;                    // gated voice level, 0..1
  float rms = 0;                      // loudness-normalised RMS of the latest buffer
  std::array<float, BAND_COUNT> bands{};  // 0..1, low to high
  float centroid = 0;                 // fraction of half the FFT size
  float transient = 0;                // onset strength, 0..1
};

// {"sessionId","level","rms","bands","centroid","transient"}
nlohmann::ordered_json to_json(const Frame& frame, uint64_t session_id);

// When the last frame of one capture went out (the capture's start at first).
class FrameClock {
 public:
  explicit FrameClock(std::chrono::steady_clock::time_point start) : last_(start) {}

 private:
  friend class Meter;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_;
};

class Meter {
 public:
  Meter();
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Empties the ring, zeroes the filter and the onset smoother, sets the band
  // peak back to 0.05. The loudness envelope stays.
  void clear_state();

  // Analyses one interleaved buffer; a frame when 34 ms have passed on
  // `clock` since its last one (which then moves to `now`) and 1,024
  // filtered samples exist.
  std::optional<Frame> on_audio_chunk(std::span<const float> samples, uint16_t channels, uint32_t sample_rate,
                                      FrameClock& clock, std::chrono::steady_clock::time_point now);

 private:
  struct Fft;
  std::mutex signal_mu_;  // guards ring_, ring_next_, ring_count_, x_prev_, y_prev_
  std::array<float, RING_SIZE> ring_{};
  size_t ring_next_ = 0;   // where the next sample goes
  size_t ring_count_ = 0;  // samples held, at most RING_SIZE
  float x_prev_ = 0;
  float y_prev_ = 0;
  std::mutex loudness_mu_;  // guards loudness_
  float loudness_ = 0;
  std::mutex peak_mu_;  // guards band_peak_
  float band_peak_ = 0.05f;
  std::mutex onset_mu_;  // guards rms_smooth_
  float rms_smooth_ = 0;
  // The plan and its window, made at the first frame (not at start-up);
  // immutable once made.
  const Fft& fft();
  std::once_flag fft_once_;
  std::unique_ptr<Fft> fft_;
};

}  // namespace overlay::audio_visualizer
