/*
 * Trims the text, then empties it when one matching pair of brackets encloses all of it.
 */
#include "import/speech_text.h"

#include "text/unicode.h"

namespace import {

std::string speech_text(std::string_view text) {
  const std::string_view trimmed = text::unicode::trim(text);
  // Two characters are the least that can form a pair; a lone "[" stays as text.
  if (trimmed.size() >= 2) {
    const char first = trimmed.front();
    const char last = trimmed.back();
    if ((first == '[' && last == ']') || (first == '(' && last == ')')) {
      const std::string_view inside = trimmed.substr(1, trimmed.size() - 2);
      if (inside.find_first_of("()[]") == std::string_view::npos) return {};
    }
  }
  return std::string(trimmed);
}

}  // namespace import
