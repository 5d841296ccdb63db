/*
 * Converts between raw bytes and form-encoded text, one byte at a time, so multi-byte UTF-8 passes
 * through uninterpreted. Decoding splits the query at its separators first and unescapes the
 * pieces afterwards, so an escaped "&" or "=" stays inside its name or value.
 */
#include "account/url_form.h"

#include "common/encoding.h"

namespace account {
namespace {

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && common::hex_value(text[i + 1]) >= 0 &&
               common::hex_value(text[i + 2]) >= 0) {
      // Both digits passed the test above, so "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(common::hex_value(text[i + 1]) * 16 + common::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // The shift below needs the unsigned value: byte 0xC3 as a negative char would index outside
    // HEX.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    if (plain) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  // The bound is inclusive so that pos == size still yields one last, empty piece, which is
  // skipped; end + 1 then ends the loop.
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace account
