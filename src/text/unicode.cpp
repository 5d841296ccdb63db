/*
 * Decodes UTF-8 into scalar values, and classifies, maps and trims characters. The scanning
 * functions move a byte index with decode_next(), which advances by at least one byte, so their
 * loops end on malformed input as well. The letter, number and case functions answer ASCII
 * themselves and look up the rest in ICU through common::icu_calls, apart from a few characters
 * handled by hand. Trimming works on views of the caller's bytes, while functions that change text
 * build a new string.
 */
#include "text/unicode.h"

#include <unicode/utf16.h>

#include "common/icu_calls.h"
#include "common/utf8.h"

namespace text::unicode {

char32_t decode_next(std::string_view s, std::size_t& i) {
  const std::size_t n = common::utf8_sequence_length(s, i);
  // Length 0 means no valid sequence starts here. Only this byte is passed over, so the bytes
  // after it are decoded in their own right.
  if (n == 0) {
    ++i;
    return kReplacement;
  }
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte keeps 7, 5, 4 or 3 bits of the value; each further byte 6.
  char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
  // "é" is C3 A9: the lead byte gives C3 & 1F = 3, and (3 << 6) | 29 = E9, all in hexadecimal.
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::u32string to_scalars(std::string_view utf8) {
  std::u32string out(utf8.size(), U'\0');  // never more scalars than bytes
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // An ASCII byte is its own scalar value, so it needs no decoding.
    if (b < 0x80) {
      out[n++] = b;
      ++i;
    } else {
      out[n++] = decode_next(utf8, i);
    }
  }
  out.resize(n);
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    decode_next(utf8, i);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  // Nothing from U+0021 to U+0084 is white space, so ordinary text is answered before the switch.
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops at U+200A: the zero width space U+200B is not white space and is not
      // trimmed.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphanumeric(char32_t c) {
  // Setting bit 0x20 maps "A".."Z" onto "a".."z". The neighbours stay outside: "@" becomes 0x60
  // and "[" becomes 0x7B.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto cp = static_cast<UChar32>(c);
  if (common::icu_calls::calls().u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Digits and numbers such as "²" are not Alphabetic, so their category decides.
  const auto type = common::icu_calls::calls().u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return common::icu_calls::calls().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_word_char(char32_t c) {
  return c == U'\'' || c == U'_' || c == 0x2019 || is_alphanumeric(c);
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

void append_lower(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out += (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    return;
  }
  // Of the unconditional full mappings only U+0130 lower-cases to more than
  // one character; every other character's full mapping is its simple one.
  // The conditional ones (final sigma, Lithuanian, Turkish) need context or a
  // locale and are left out on purpose.
  if (c == 0x130) {
    out += U'i';
    out += char32_t{0x307};
    return;
  }
  out += static_cast<char32_t>(common::icu_calls::calls().u_tolower(static_cast<UChar32>(c)));
}

std::u32string to_lower(std::u32string_view chars) {
  std::u32string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_lower(c, out);
  return out;
}

// Malformed bytes come out as an encoded U+FFFD, three bytes for one, so byte offsets into the
// input need not fit the result.
std::string to_lower(std::string_view utf8) { return to_utf8(to_lower(to_scalars(utf8))); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return common::icu_calls::calls().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return common::icu_calls::calls().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

void append_upper(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>((c >= 'a' && c <= 'z') ? c - 0x20 : c);
    return;
  }
  // ICU maps UTF-16 strings; a character above U+FFFF takes two units.
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  // No full mapping is longer than three characters.
  UChar up[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = common::icu_calls::calls().u_strToUpper(up, 8, in, in_len, "", &status);
  // If the mapping fails or does not fit, the character is kept unchanged.
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, c);
    return;
  }
  // U16_NEXT reads one or two units at a time, so surrogate pairs become one scalar again before
  // they are encoded.
  for (int32_t i = 0; i < n;) {
    UChar32 u = 0;
    U16_NEXT(up, i, n, u);
    append_utf8(out, static_cast<char32_t>(u));
  }
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  std::size_t i = 0;
  const char32_t c = decode_next(s, i);
  std::string out;
  out.reserve(s.size() + 2);
  // Also true for a genuine U+FFFD in the text; copying its bytes gives the same text.
  if (c == kReplacement) {
    out.append(s.substr(0, i));  // a malformed byte stays as written
  } else {
    append_upper(c, out);
  }
  out.append(s.substr(i));
  return out;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) decode_next(s, i);
  return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // The bytes of a multi-byte sequence lie outside A..Z, so UTF-8 stays intact.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
  }
  return out;
}

std::size_t leading_white_space_bytes(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding moves a trial index; i follows only once the character has proved to be white
    // space, so the first other character is not counted.
    std::size_t next = i;
    if (!is_white_space(decode_next(s, next))) break;
    i = next;
  }
  return i;
}

std::string_view trim_start(std::string_view s) { return s.substr(leading_white_space_bytes(s)); }

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence (at most three
    // continuation bytes); a tail that does not decode to exactly one
    // character is not white space.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    const char32_t c = decode_next(s, next);
    // U+3000 is E3 80 80: the step back reaches E3, decoding ends exactly at `end`, and the three
    // bytes go. For a cut-off E2 80 decoding passes over one byte only, `next` falls short of
    // `end`, and the tail stays.
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return leading_white_space_bytes(s) == s.size(); }

std::string join_words(std::string_view s) {
  std::string out;
  std::string_view rest = s;
  while (true) {
    rest = trim_start(rest);
    if (rest.empty()) break;
    size_t end = 0;
    // `rest` starts with a character that is not white space, so `end` becomes at least 1 and each
    // round shortens `rest`. "  a  b " gives "a b".
    while (end < rest.size()) {
      size_t next = end;
      if (is_white_space(decode_next(rest, next))) break;
      end = next;
    }
    if (!out.empty()) out += ' ';
    out.append(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return out;
}

}  // namespace text::unicode
