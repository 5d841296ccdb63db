#include "recorder/system_audio.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/log.h"
#include "host/app.h"
#include "host/settings.h"
#include "overlay/permissions.h"

namespace recorder::system_audio {
namespace {

int16_t to_sample(float v) {
  // Truncated toward zero; ±1 lands on ±32,767.
  return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

// One capture's conversion, reached only from the capture's thread (the
// desktop never runs its callback twice at once).
struct Conversion {
  explicit Conversion(Callback cb) : on_samples(std::move(cb)) {}
  Callback on_samples;
  uint32_t rate = 0;  // of the buffers so far; 0 before the first
  Resampler resampler{OUTPUT_RATE};
  std::vector<int16_t> out;  // reused from buffer to buffer
};

}  // namespace

Resampler::Resampler(double source_rate) : step_(source_rate / OUTPUT_RATE) {}

void Resampler::push(std::span<const float> interleaved, uint16_t channels, std::vector<int16_t>& out) {
  const size_t ch = std::max<uint16_t>(channels, 1);
  const size_t n = interleaved.size() / ch;
  mono_.resize(n);
  for (size_t f = 0; f < n; ++f) {
    float sum = 0;
    for (size_t c = 0; c < ch; ++c) sum += interleaved[f * ch + c];
    mono_[f] = sum / static_cast<float>(ch);
  }
  // Position k >= 1 is mono_[k - 1]; position 0 is the previous buffer's last
  // sample, so interpolation runs across the boundary.
  while (position_ < static_cast<double>(n)) {
    const auto i = static_cast<size_t>(std::floor(position_));
    const float a = i == 0 ? last_ : mono_[i - 1];
    const float b = mono_[i];
    out.push_back(to_sample(a + (b - a) * static_cast<float>(position_ - static_cast<double>(i))));
    position_ += step_;
  }
  if (n > 0) {
    last_ = mono_[n - 1];
    position_ -= static_cast<double>(n);
  }
}

common::Result<Capture> start(host::App& app, Callback on_samples) {
  auto conversion = std::make_shared<Conversion>(std::move(on_samples));
  return app.desktop().system_audio().start([conversion](const platform::SystemAudioBuffer& buffer) {
    Conversion& c = *conversion;
    if (buffer.sample_rate == 0 || buffer.channels == 0) return;
    if (buffer.sample_rate != c.rate) {
      // A new rate restarts the resampler: the fractional position and the
      // carried sample belong to the old one.
      common::write_err_line(c.rate == 0 ? fmt::format("[Meetings] System audio at {} Hz ({} channels).",
                                                       buffer.sample_rate, buffer.channels)
                                         : fmt::format("[Meetings] System audio rate changed to {} Hz.", buffer.sample_rate));
      c.rate = buffer.sample_rate;
      c.resampler = Resampler(buffer.sample_rate);
    }
    c.out.clear();
    c.resampler.push(buffer.samples, buffer.channels, c.out);
    if (!c.out.empty()) c.on_samples(c.out);
  });
}

std::string status(host::App& app) { return overlay::system_audio_status(app); }

std::string request(host::App& app) {
  if (app.desktop().system_audio().status() == platform::SystemAudioStatus::NotDetermined) {
    (void)host::store_value("systemAudioAsked", true);
  }
  return status(app);
}

}  // namespace recorder::system_audio
