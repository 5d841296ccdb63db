// The failure codes of the on-device engine's public face (engine.h, audio.h):
// what its errors carry as their code. The offline area's module record lists
// them all (codes::all) with its own, so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace engine::codes {

inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* INVALID_AUDIO_FORMAT = "invalid_audio_format";
inline constexpr const char* OFFLINE_CANCELLED = "offline_cancelled";
inline constexpr const char* OFFLINE_NOT_READY = "offline_not_ready";
inline constexpr const char* WAV_TOO_LONG = "wav_too_long";
inline constexpr const char* WAV_UNREADABLE = "wav_unreadable";

inline std::vector<std::string> all() {
  return {CANCELLED, INVALID_AUDIO_FORMAT, OFFLINE_CANCELLED, OFFLINE_NOT_READY, WAV_TOO_LONG, WAV_UNREADABLE};
}

}  // namespace engine::codes
