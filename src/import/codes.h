// The failure codes of the import area: what its errors carry as their code,
// matched by exact text where a page tells failures apart. The module record
// lists them all (codes::all), so the front end's generated contract knows
// them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace import::codes {

inline constexpr const char* ALREADY_IMPORTING = "already_importing";
inline constexpr const char* INVALID_LINK = "invalid_link";
inline constexpr const char* INVALID_MODE = "invalid_mode";
inline constexpr const char* NOT_AVAILABLE = "not_available";
inline constexpr const char* ON_DEVICE_OFF = "on_device_off";
inline constexpr const char* RECORDING = "recording";
inline constexpr const char* SAVE_FAILED = "save_failed";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* TOO_LARGE = "too_large";
inline constexpr const char* TOO_LONG = "too_long";
inline constexpr const char* UNREADABLE = "unreadable";

inline std::vector<std::string> all() {
  return {ALREADY_IMPORTING, INVALID_LINK, INVALID_MODE, NOT_AVAILABLE, ON_DEVICE_OFF, RECORDING,
          SAVE_FAILED,       SIGNED_OUT,   TOO_LARGE,    TOO_LONG,      UNREADABLE};
}

}  // namespace import::codes
