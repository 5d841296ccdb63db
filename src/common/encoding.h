// Byte-to-text encodings shared by the bridge, the account client, the
// desktop's file addresses and the test servers.
//
//   const std::string challenge = common::base64url_encode(sha256_digest);
//   auto bytes = common::base64url_decode(token_part);   // nothing when malformed
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
std::string base64_encode(std::string_view bytes);

// Unpadded base64url (RFC 4648 section 5), the spare bits of the last
// character zero.
std::string base64url_encode(std::string_view bytes);

// The 6-bit value of one base64url character, or -1 for any other character
// (including "=").
int base64url_value(char c);

// Strict unpadded base64url: refuses "=", characters outside the alphabet, a
// length that leaves one character over, and non-zero spare bits in the last
// character, so every byte string has exactly one accepted form.
std::optional<std::string> base64url_decode(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1 for any other
// character. Inline: the desktop module, which links none of the core, reads
// percent-escapes with it too.
inline constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text with its "%XY" escapes read back into bytes; nothing when a "%" is not
// followed by two hexadecimal digits. "+" stays "+" (a form's space is the
// form reader's business). Inline for the desktop module, as hex_value.
inline std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace common
