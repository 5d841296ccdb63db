/*
 * Turns sample formats and input configurations into readable text.
 */
#include "platform/audio_host.h"

namespace platform {

// The caller's other_name is used for Other, or for a value outside the enumeration; the three
// named formats ignore it.
std::string sample_format_name(SampleFormat format, const std::string& other_name) {
  switch (format) {
    case SampleFormat::F32: return "f32";
    case SampleFormat::I16: return "i16";
    case SampleFormat::U16: return "u16";
    case SampleFormat::Other: break;
  }
  return other_name;
}

std::string describe(const InputConfig& config) {
  return "InputConfig { channels: " + std::to_string(config.channels) +
         ", sample_rate: " + std::to_string(config.sample_rate) +
         ", sample_format: " + sample_format_name(config.format, config.other_format_name) + " }";
}

}  // namespace platform
