/*
 * Lays a WAV file out byte by byte in a string, and separately reduces interleaved samples to mono
 * at another rate. The two public functions share no state and do not call each other. The put
 * helpers write little-endian fields by absolute offset, so the WAV string gets its full size
 * before the first field is written.
 */
#include "engine/audio.h"
#include "engine/codes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace engine {
namespace {

// The string must already reach past `at + 1`: operator[] neither grows it nor checks the offset.
void put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, as stored.
constexpr unsigned char PCM_SUBFORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

common::Result<std::string> wav_bytes(std::span<const int16_t> samples, uint32_t sample_rate, uint16_t channels) {
  if (sample_rate == 0 || channels == 0) {
    return common::Error(codes::INVALID_AUDIO_FORMAT, std::string(INVALID_AUDIO_FORMAT_TEXT));
  }
  const bool extensible = channels > 2;
  // 44 is 12 bytes of RIFF/WAVE, 8 + 16 of "fmt " and 8 of the "data" chunk's head; the extensible
  // form has a 40-byte "fmt " body instead, which makes 68.
  const size_t header = extensible ? 68 : 44;
  const uint64_t data = static_cast<uint64_t>(samples.size()) * 2;
  const uint64_t byte_rate = static_cast<uint64_t>(sample_rate) * channels * 2;
  // The sums are made in 64 bits and tested here, so the later casts of the RIFF size, the data
  // size and the byte rate to 32 bits lose nothing.
  if (data + header - 8 > std::numeric_limits<uint32_t>::max() || byte_rate > std::numeric_limits<uint32_t>::max()) {
    return common::Error(codes::WAV_TOO_LONG, "The recording is too long for a WAV file.");
  }
  std::string out(header + data, '\0');
  std::memcpy(out.data(), "RIFF", 4);
  put32(out, 4, static_cast<uint32_t>(out.size() - 8));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(out, 16, extensible ? 40 : 16);
  put16(out, 20, extensible ? 0xFFFE : 1);
  put16(out, 22, channels);
  put32(out, 24, sample_rate);
  put32(out, 28, static_cast<uint32_t>(byte_rate));
  put16(out, 32, static_cast<uint16_t>(channels * 2));
  put16(out, 34, 16);
  if (extensible) {
    put16(out, 36, 22);  // the extension's size
    put16(out, 38, 16);  // valid bits per sample
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    // One bit per channel from the lowest up: 6 channels give (1 << 6) - 1 = 63.
    put32(out, 40, (1u << mask_bits) - 1u);
    std::memcpy(out.data() + 44, PCM_SUBFORMAT, sizeof PCM_SUBFORMAT);
  }
  std::memcpy(out.data() + header - 8, "data", 4);
  put32(out, header - 4, static_cast<uint32_t>(data));
  char* at = out.data() + header;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    *at++ = static_cast<char>(u & 0xFF);
    *at++ = static_cast<char>(u >> 8);
  }
  return out;
}

std::vector<int16_t> normalize_audio_chunk(std::span<const int16_t> samples, uint32_t source_rate, uint16_t channels,
                                           uint32_t target_rate) {
  std::vector<int16_t> mono;
  if (channels > 1) {
    mono.reserve(samples.size() / channels + 1);
    for (size_t at = 0; at < samples.size(); at += channels) {
      const size_t end = std::min(samples.size(), at + channels);
      // 32 bits are enough: even 65535 channels at -32768 add up to -2147450880.
      int32_t sum = 0;
      for (size_t i = at; i < end; ++i) sum += samples[i];
      mono.push_back(static_cast<int16_t>(sum / static_cast<int32_t>(end - at)));
    }
  } else {
    mono.assign(samples.begin(), samples.end());
  }
  // Tested before the zero rates, so two equal rates return the mono samples whatever their value.
  if (source_rate == target_rate) return mono;
  const size_t n = mono.size();
  if (source_rate == 0 || target_rate == 0 || n == 0) return {};
  if (n == 1) return mono;
  // The length rounds down: 480 samples from 48000 to 16000 Hz become 160, read at a step of 3. At
  // least one sample comes out of a non-empty input.
  size_t m = static_cast<size_t>(static_cast<uint64_t>(n) * target_rate / source_rate);
  if (m == 0) m = 1;
  const double step = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  std::vector<int16_t> out(m);
  for (size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * step;
    const double floor_p = std::floor(p);
    const size_t k = floor_p < 0 ? 0 : static_cast<size_t>(floor_p);
    // Both neighbours stop at the last sample, so positions past it repeat it: {0, 100} from 8000
    // to 16000 Hz is read at 0, 0.5, 1 and 1.5 and gives 0, 50, 100, 100.
    const size_t lo = std::min(k, n - 1);
    const size_t hi = std::min(k + 1, n - 1);
    const double value =
        (static_cast<double>(mono[hi]) - static_cast<double>(mono[lo])) * (p - static_cast<double>(k)) + mono[lo];
    out[i] = static_cast<int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
  }
  return out;
}

}  // namespace engine
