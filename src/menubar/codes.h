// The failure codes of the menubar area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace menubar::codes {

inline constexpr const char* INVALID_BUILD = "invalid_build";
inline constexpr const char* INVALID_PNG = "invalid_png";
inline constexpr const char* NO_SCREEN = "no_screen";
inline constexpr const char* RESIZE_FAILED = "resize_failed";
inline constexpr const char* WINDOW_NOT_FOUND = "window_not_found";

inline std::vector<std::string> all() {
  return {INVALID_BUILD, INVALID_PNG, NO_SCREEN, RESIZE_FAILED, WINDOW_NOT_FOUND};
}

}  // namespace menubar::codes
