// The failure codes of the meeting_library area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace meeting_library::codes {

inline constexpr const char* AUDIO_ELSEWHERE = "audio_elsewhere";
inline constexpr const char* COPY_FAILED = "copy_failed";
inline constexpr const char* DIALOG_FAILED = "dialog_failed";
inline constexpr const char* FILE_EXISTS = "file_exists";
inline constexpr const char* INVALID_FILE = "invalid_file";
inline constexpr const char* INVALID_FILE_NAME = "invalid_file_name";
inline constexpr const char* IO_ERROR = "io_error";
inline constexpr const char* MEETING_BUSY = "meeting_busy";
inline constexpr const char* MERGE_REFUSED = "merge_refused";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* UNKNOWN_MEETING = "unknown_meeting";
inline constexpr const char* UNREADABLE_AUDIO = "unreadable_audio";
inline constexpr const char* WRITE_FAILED = "write_failed";

inline std::vector<std::string> all() {
  return {AUDIO_ELSEWHERE, COPY_FAILED, DIALOG_FAILED, FILE_EXISTS, INVALID_FILE, INVALID_FILE_NAME, IO_ERROR,
          MEETING_BUSY, MERGE_REFUSED, SIGNED_OUT, UNKNOWN_MEETING, UNREADABLE_AUDIO, WRITE_FAILED};
}

}  // namespace meeting_library::codes
