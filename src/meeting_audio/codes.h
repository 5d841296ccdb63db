// The failure codes of the meeting_audio area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace meeting_audio::codes {

inline constexpr const char* AUDIO_FILE = "audio_file";
inline constexpr const char* AUDIO_LIBRARY = "audio_library";
inline constexpr const char* INVALID_OPTIONS = "invalid_options";
inline constexpr const char* IO = "io";
inline constexpr const char* NO_AUDIO_TRACK = "no_audio_track";
inline constexpr const char* NO_FRAME_COUNT = "no_frame_count";
inline constexpr const char* NO_SAMPLE_RATE = "no_sample_rate";
inline constexpr const char* NO_TIME_BASE = "no_time_base";
inline constexpr const char* NOT_WAV = "not_wav";
inline constexpr const char* STOPPED = "stopped";
inline constexpr const char* UNEXPECTED_WAV_FORMAT = "unexpected_wav_format";
inline constexpr const char* UNREADABLE_AUDIO = "unreadable_audio";
inline constexpr const char* WAV = "wav";
inline constexpr const char* WAV_DAMAGED = "wav_damaged";
inline constexpr const char* WAV_TOO_LONG = "wav_too_long";

inline std::vector<std::string> all() {
  return {AUDIO_FILE, AUDIO_LIBRARY, INVALID_OPTIONS, IO, NO_AUDIO_TRACK, NO_FRAME_COUNT, NO_SAMPLE_RATE, NO_TIME_BASE,
          NOT_WAV, STOPPED, UNEXPECTED_WAV_FORMAT, UNREADABLE_AUDIO, WAV, WAV_DAMAGED, WAV_TOO_LONG};
}

}  // namespace meeting_audio::codes
