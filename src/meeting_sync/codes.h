// The failure codes of the meeting_sync area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace meeting_sync::codes {

inline constexpr const char* INVALID_REPLY = "invalid_reply";
inline constexpr const char* IO_ERROR = "io_error";
inline constexpr const char* SYNC_UNAVAILABLE = "meeting_sync_unavailable";
inline constexpr const char* NATIVE_AUTH_UNAVAILABLE = "native_auth_unavailable";
inline constexpr const char* STOPPED = "stopped";
inline constexpr const char* SYNC_FAILED = "sync_failed";

inline std::vector<std::string> all() {
  return {INVALID_REPLY, IO_ERROR, SYNC_UNAVAILABLE, NATIVE_AUTH_UNAVAILABLE, STOPPED, SYNC_FAILED};
}

}  // namespace meeting_sync::codes
