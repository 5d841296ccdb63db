// Unicode helpers of the text kit: UTF-8 decoding, the character classes the
// readers test (White_Space, word characters) and full lower-casing.
//
//   std::u32string chars = text::unicode::to_scalars(line);
//   std::string_view t = text::unicode::trim(" hi\u00A0");   // "hi"
//
// Pure functions; any thread. Malformed UTF-8 never fails: every byte that does
// not start a valid sequence (overlong forms, surrogates and values above
// U+10FFFF included) reads as one U+FFFD, so byte positions stay countable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace text::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar starting at s[i] and moves i past it (one byte for a
// malformed sequence). REQUIRES: i < s.size().
char32_t decode_next(std::string_view s, std::size_t& i);

// Appends a scalar's UTF-8 form (common/utf8.h).
using common::append_utf8;
std::u32string to_scalars(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);
std::size_t scalar_count(std::string_view utf8);

// The White_Space property (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The Alphabetic property alone.
bool is_alphabetic(char32_t c);

// A character that belongs to a word: alphanumeric, the apostrophe U+0027,
// the underscore or the right single quotation mark U+2019.
bool is_word_char(char32_t c);

bool is_ascii_punctuation(char32_t c);

// Full lower-case mapping of one character, without context: "İ" gives "i"
// plus U+0307, a capital sigma always gives "σ". Lower-casing a text character
// by character therefore gives the same result whether a phrase stands alone
// or inside a longer text.
void append_lower(char32_t c, std::u32string& out);
std::u32string to_lower(std::u32string_view chars);
std::string to_lower(std::string_view utf8);

// The Uppercase and Lowercase properties (wider than the letter categories:
// "Ⅷ" is upper-case, "ª" lower-case).
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

// Full upper-case mapping of one character, without context or locale: "ß"
// gives "SS", "ŉ" gives "ʼN".
void append_upper(char32_t c, std::string& out);

// The first character of s replaced by its full upper-case mapping.
std::string upper_first(std::string_view s);

// The longest prefix of s holding at most n characters (a malformed byte
// counts as one); never ends inside a sequence.
std::string_view first_chars(std::string_view s, std::size_t n);

// Only A..Z change; every other byte stays as it is.
std::string ascii_lower(std::string_view s);

// White space removed at the start, the end or both ends.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Bytes of white space at the start of s.
std::size_t leading_white_space_bytes(std::string_view s);

// Empty or white space only.
bool is_blank(std::string_view s);

// The words of s (split at every run of white space) joined with single spaces.
std::string join_words(std::string_view s);

}  // namespace text::unicode
