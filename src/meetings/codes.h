// The failure codes of the meetings area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace meetings::codes {

inline constexpr const char* INVALID_JSON = "invalid_json";
inline constexpr const char* INVALID_MODE = "invalid_mode";
inline constexpr const char* INVALID_RECORD = "invalid_record";
inline constexpr const char* IO = "io";
inline constexpr const char* IO_ERROR = "io_error";
inline constexpr const char* MEETING_TOO_LARGE = "meeting_too_large";
inline constexpr const char* NO_DATA_FOLDER = "no_data_folder";
inline constexpr const char* RANDOM_UNAVAILABLE = "random_unavailable";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* STORE_REENTERED = "store_reentered";
inline constexpr const char* UNKNOWN_MEETING = "unknown_meeting";

inline std::vector<std::string> all() {
  return {INVALID_JSON, INVALID_MODE, INVALID_RECORD, IO, IO_ERROR, MEETING_TOO_LARGE, NO_DATA_FOLDER,
          RANDOM_UNAVAILABLE, SIGNED_OUT, STORE_REENTERED, UNKNOWN_MEETING};
}

}  // namespace meetings::codes
