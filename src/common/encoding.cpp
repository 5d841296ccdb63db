/*
 * Converts bytes to base64, base64url and lower-case hexadecimal, and base64url back to bytes.
 * Standard base64 goes through OpenSSL; the base64url pair shifts bits through a small
 * accumulator, and BASE64URL_ALPHABET and base64url_value must stay exact inverses for the two to
 * agree.
 */
#include "common/encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace common {
namespace {

constexpr char BASE64URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in pieces of whole triplets.
  constexpr size_t PIECE = 3 * 1024 * 1024;
  // A piece of whole triplets gets no padding, so "=" can appear only at the very end.
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += PIECE) {
    const size_t n = std::min(PIECE, bytes.size() - at);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                   static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += BASE64URL_ALPHABET[(acc >> (bits - 6)) & 0x3F];
      bits -= 6;
    }
    // Keeps just the bits not yet written. For the byte FF, "_" takes six and 3 is left; shifted
    // by 4 that is 48, "w".
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out += BASE64URL_ALPHABET[(acc << (6 - bits)) & 0x3F];
  return out;
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character over carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "_w" decodes to FF with four zero bits spare; "_x" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that b >> 4 stays within 0 to 15.
  for (unsigned char b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

}  // namespace common
