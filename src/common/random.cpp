/*
 * Draws system entropy in bounded chunks; the string and UUID builders both go through fill_random
 * and return nullopt when it fails, never partial bytes.
 */
#include "common/random.h"

#include <sys/random.h>

#include <algorithm>

#include "common/encoding.h"

namespace common {
namespace {

// getentropy hands out at most 256 bytes per call.
constexpr size_t ENTROPY_CALL_LIMIT = 256;

}  // namespace

bool fill_random(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (size_t done = 0; done < size;) {
    // A size of 600 takes three calls, of 256, 256 and 88 bytes; size 0 makes none and succeeds.
    const size_t chunk = std::min(size - done, ENTROPY_CALL_LIMIT);
    // Chunks already written stay in out on failure, so the caller must discard the buffer.
    if (getentropy(bytes + done, chunk) != 0) return false;
    done += chunk;
  }
  return true;
}

std::optional<std::string> random_bytes(size_t size) {
  std::string out(size, '\0');
  if (!fill_random(out.data(), out.size())) return std::nullopt;
  return out;
}

std::optional<std::string> random_uuid_v4() {
  unsigned char b[16];
  if (!fill_random(b, sizeof b)) return std::nullopt;
  // The two masks fix 6 bits and leave 122 random; 0xAB here becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = hex_lower(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  // 8-4-4-4-12
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace common
