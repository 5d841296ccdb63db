// The failure codes of the recorder area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace recorder::codes {

inline constexpr const char* ALREADY_RECORDING = "already_recording";
inline constexpr const char* CAPTURE_FAILED = "capture_failed";
inline constexpr const char* CAPTURE_SILENT = "capture_silent";
inline constexpr const char* FINISHING = "finishing";
inline constexpr const char* IMPORTING = "importing";
inline constexpr const char* INVALID_MODE = "invalid_mode";
inline constexpr const char* NO_LIVE_MEETING = "no_live_meeting";
inline constexpr const char* NOT_AVAILABLE = "not_available";
inline constexpr const char* ON_DEVICE_OFF = "on_device_off";
inline constexpr const char* RECORDING_UNREADABLE = "recording_unreadable";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* START_FAILED = "start_failed";
inline constexpr const char* STORE_FAILED = "store_failed";

inline std::vector<std::string> all() {
  return {ALREADY_RECORDING, CAPTURE_FAILED, CAPTURE_SILENT, FINISHING, IMPORTING,  INVALID_MODE, NO_LIVE_MEETING,
          NOT_AVAILABLE,     ON_DEVICE_OFF,  RECORDING_UNREADABLE, SIGNED_OUT, START_FAILED, STORE_FAILED};
}

}  // namespace recorder::codes
