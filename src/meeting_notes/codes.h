// The failure codes of the meeting_notes area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace meeting_notes::codes {

inline constexpr const char* LOCAL_UNAVAILABLE = "local_unavailable";
inline constexpr const char* NOTES_UNAVAILABLE = "meeting_notes_unavailable";
inline constexpr const char* MEETING_BUSY = "meeting_busy";
inline constexpr const char* NO_TRANSCRIPT = "no_transcript";
inline constexpr const char* SERVICE_REFUSED = "service_refused";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* UNEXPECTED_REPLY = "unexpected_reply";
inline constexpr const char* UNKNOWN_MEETING = "unknown_meeting";
inline constexpr const char* UNREACHABLE = "unreachable";
inline constexpr const char* UNREADABLE_NOTES = "unreadable_notes";

inline std::vector<std::string> all() {
  return {LOCAL_UNAVAILABLE, NOTES_UNAVAILABLE, MEETING_BUSY, NO_TRANSCRIPT, SERVICE_REFUSED, SIGNED_OUT,
          UNEXPECTED_REPLY, UNKNOWN_MEETING, UNREACHABLE, UNREADABLE_NOTES};
}

}  // namespace meeting_notes::codes
