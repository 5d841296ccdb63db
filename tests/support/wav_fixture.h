// Small WAV files made by the tests: PCM of 16 or 24 bits, any channel count,
// written byte by byte so a test can also make a header that lies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace testkit::wav {

struct Format {
  int rate = 16000;
  int channels = 1;
  int bits = 16;
};

inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The 44-byte header of a canonical WAV whose data chunk says `data_bytes`.
inline std::string header(const Format& f, uint32_t data_bytes) {
  std::string h = "RIFF";
  put_le(h, 36u + data_bytes, 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, f.channels, 2);
  put_le(h, f.rate, 4);
  const int block = f.channels * f.bits / 8;
  put_le(h, static_cast<uint64_t>(f.rate) * block, 4);
  put_le(h, block, 2);
  put_le(h, f.bits, 2);
  h += "data";
  put_le(h, data_bytes, 4);
  return h;
}

// Interleaved samples as full-scale integers of the format's size.
inline std::string pcm(const Format& f, const std::vector<int32_t>& samples) {
  std::string out;
  out.reserve(samples.size() * f.bits / 8);
  for (int32_t s : samples) put_le(out, static_cast<uint32_t>(s), f.bits / 8);
  return out;
}

inline void write(const std::filesystem::path& path, const Format& f, const std::vector<int32_t>& samples) {
  const std::string data = pcm(f, samples);
  std::ofstream(path, std::ios::binary) << header(f, static_cast<uint32_t>(data.size())) << data;
}

// `count` mono samples of `fn(n)`, a fraction of full scale, rounded.
inline std::vector<int32_t> samples(uint64_t count, const std::function<double(uint64_t)>& fn) {
  std::vector<int32_t> out(count);
  for (uint64_t n = 0; n < count; ++n) {
    out[n] = static_cast<int32_t>(std::lround(std::clamp(fn(n), -1.0, 32767.0 / 32768.0) * 32768.0));
  }
  return out;
}

inline uint32_t get_le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Reads the 16-bit samples of a WAV's "data" chunk (as far as the file goes).
inline std::vector<int16_t> read16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 12;
  while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) at += 8 + ((get_le32(bytes, at + 4) + 1) & ~1u);
  std::vector<int16_t> out;
  for (size_t i = at + 8; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

}  // namespace testkit::wav
