// The failure codes of the import area: what its errors carry as their code,
// matched by exact text where a page tells failures apart. The module record
// lists them all (codes::all), so the front end's generated contract knows
// them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace import::codes {

// The cloud transcription of a recording (cloud_transcription.h).
inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* SERVICE_REFUSED = "service_refused";
inline constexpr const char* UNEXPECTED_REPLY = "unexpected_reply";
inline constexpr const char* UNREACHABLE = "unreachable";
inline constexpr const char* UNREADABLE_FILE = "unreadable_file";
// The FLAC upload file (flac_upload.h).
inline constexpr const char* FLAC_FAILED = "flac_failed";
inline constexpr const char* STOPPED = "stopped";
inline constexpr const char* WAV_UNREADABLE = "wav_unreadable";

inline std::vector<std::string> all() {
  return {CANCELLED, SERVICE_REFUSED, UNEXPECTED_REPLY, UNREACHABLE, UNREADABLE_FILE,
          FLAC_FAILED, STOPPED, WAV_UNREADABLE};
}

}  // namespace import::codes
