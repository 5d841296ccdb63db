// The failure codes of the import area: what its errors carry as their code,
// matched by exact text where a page tells failures apart. The module record
// lists them all (codes::all), so the front end's generated contract knows
// them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace import::codes {

// The import's starts (import_audio_start, import_link_start).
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
  return {ALREADY_IMPORTING, INVALID_LINK,    INVALID_MODE,     NOT_AVAILABLE, ON_DEVICE_OFF,   RECORDING,
          SAVE_FAILED,       SIGNED_OUT,      TOO_LARGE,        TOO_LONG,      UNREADABLE,      CANCELLED,
          SERVICE_REFUSED,   UNEXPECTED_REPLY, UNREACHABLE,     UNREADABLE_FILE, FLAC_FAILED,   STOPPED,
          WAV_UNREADABLE};
}

}  // namespace import::codes
