/*
 * Turns a file extension into a glob that accepts either case of each ASCII letter.
 */
#include "platform/open_dialog.h"

namespace platform {

std::string case_blind_pattern(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    // Plain ASCII ranges, independent of the locale: digits and the bytes of a UTF-8 letter are
    // copied as they are and match only as written.
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) {
      // Glob's own characters stand for themselves inside brackets.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
        out += '[';
        out += c;
        out += ']';
      } else {
        out += c;
      }
      continue;
    }
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    out += '[';
    out += l;
    out += static_cast<char>(l - 'a' + 'A');
    out += ']';
  }
  return out;
}

}  // namespace platform
