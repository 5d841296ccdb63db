// The failure codes of the history area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace history::codes {

inline constexpr const char* NOT_AVAILABLE = "not_available";

inline std::vector<std::string> all() {
  return {NOT_AVAILABLE};
}

}  // namespace history::codes
