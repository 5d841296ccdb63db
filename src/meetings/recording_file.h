// A meeting folder's recording: which file holds it, and deleting it. The one
// answer to where a meeting's audio lies.
//
//   auto audio = meetings::recording_file(folder);   // "audio.m4a", else "audio.wav", else none
//   if (auto st = meetings::remove_recording(folder); !st) ...
//
// The recording files of a meeting folder:
//   "audio.wav"  the recording (16-bit PCM, mono, 16 kHz in practice)
//   "audio.m4a"  the compressed recording (AAC, 32 kbit/s, mono)
//
// Any thread; looks at the disk.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace meetings {

inline constexpr const char* RECORDING_WAV = "audio.wav";
inline constexpr const char* RECORDING_M4A = "audio.m4a";

// The folder's "audio.m4a" when that is a regular file, else its
// "audio.wav" when that is one, else none.
std::optional<std::filesystem::path> recording_file(const std::filesystem::path& meeting_folder);

// Deletes "audio.m4a", then "audio.wav"; a missing file is no error. Another
// failure on the M4A is answered at once (the WAV is then left alone).
common::Status remove_recording(const std::filesystem::path& meeting_folder);

}  // namespace meetings
