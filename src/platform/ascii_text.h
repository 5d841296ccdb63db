// ASCII case and white space, as the desktop backends read key names,
// window classes and desktop files: bytes outside ASCII pass through as they
// are (no locale, no Unicode rules).
//
//   platform::ascii::lower("XTerm");          // "xterm"
//   platform::ascii::trim("  <Super>q \n");   // "<Super>q" (a view into the argument)
#pragma once

#include <string>
#include <string_view>

namespace platform::ascii {

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `s` without the white space (space, \t, \n, \v, \f, \r) at either end.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view SPACE = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

}  // namespace platform::ascii
