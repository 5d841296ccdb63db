// UTF-8 for text that arrives as bytes (a file, a keychain item, a reply
// body): validity, the length of one sequence, and writing a scalar value.
//
//   if (!common::is_valid_utf8(bytes)) return unreadable();
//   const size_t n = common::utf8_sequence_length(s, i);   // 0: no valid sequence starts at i
//   common::append_utf8(out, U'\u00e9');                   // "\xC3\xA9"
//
// RFC 3629 throughout: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no sequence cut short. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The length (1 to 4 bytes) of the valid sequence that starts at s[i], or 0
// when the bytes there are not one. `i` must be below s.size().
size_t utf8_sequence_length(std::string_view s, size_t i);

// Every byte belongs to a valid sequence. The empty text is valid.
bool is_valid_utf8(std::string_view bytes);

// Appends scalar value `c` (at most U+10FFFF) in its UTF-8 form; ASCII inline.
void append_utf8_multibyte(std::string& out, char32_t c);
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    append_utf8_multibyte(out, c);
  }
}

}  // namespace common
