// The failure codes of the shell area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace shell::codes {

inline constexpr const char* ENV_SYNTAX = "env_syntax";
inline constexpr const char* INJECTED_FAULT = "injected_fault";
inline constexpr const char* INVALID_ARGUMENT = "invalid_argument";
inline constexpr const char* IO_ERROR = "io_error";
inline constexpr const char* NOT_A_FILE = "not_a_file";
inline constexpr const char* NOT_FOUND = "not_found";
inline constexpr const char* NOT_OWNED = "not_owned";
inline constexpr const char* UNREADABLE = "unreadable";
inline constexpr const char* WRITABLE_BY_OTHERS = "writable_by_others";

inline std::vector<std::string> all() {
  return {ENV_SYNTAX, INJECTED_FAULT, INVALID_ARGUMENT, IO_ERROR, NOT_A_FILE, NOT_FOUND, NOT_OWNED, UNREADABLE,
          WRITABLE_BY_OTHERS};
}

}  // namespace shell::codes
