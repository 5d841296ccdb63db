// The recorder's sentences, in this program's own words for a Linux desktop.
//
// The rule for every sentence of the recorder and the importer that names the
// computer or its settings:
//   - the computer is "this computer" ("Sorvane couldn't record this
//     computer's audio."), never a make of computer;
//   - a place to change something names where a Linux desktop keeps it: the
//     sound settings for microphones and the sound server for computer audio
//     (which PulseAudio or PipeWire provides, without a permission to grant),
//     never a settings path of another system;
//   - a requirement names what this program needs here (a sound server),
//     never a version of another operating system.
// The pages follow the same rule with the desktop's words they are handed
// (shell/platform_info.h: `desktop`).
#pragma once

#include <string_view>

namespace recorder::texts {

inline constexpr std::string_view ALREADY_RECORDING = "A meeting is already recording.";
// A start while the last recording is still being finished (its backlog or its cloud pass).
inline constexpr std::string_view STILL_FINISHING =
    "The last meeting is still being transcribed. You can start a new one when it's ready.";
inline constexpr std::string_view WAIT_FOR_IMPORT = "Wait for the recording you're importing to finish.";
inline constexpr std::string_view COULD_NOT_START = "Couldn't start recording.";
inline constexpr std::string_view MICROPHONE_DID_NOT_START =
    "The microphone didn't start. Check Settings › Microphone and try again.";
inline constexpr std::string_view MICROPHONE_ONLY =
    "Recording your microphone only. Allow system audio to also record people on a call.";
inline constexpr std::string_view NO_LIVE_MEETING = "No meeting is live.";

// Computer audio, in this program's words (see the rule above).
inline constexpr std::string_view COMPUTER_AUDIO_FAILED =
    "Sorvane couldn't record this computer's audio. Check that the sound server (PulseAudio or PipeWire) is running.";
inline constexpr std::string_view COMPUTER_AUDIO_UNSUPPORTED =
    "Recording call audio needs a PulseAudio or PipeWire sound server.";
inline constexpr std::string_view COMPUTER_AUDIO_NOT_REACHED =
    "Sorvane couldn't reach the sound server to record system audio.";
inline constexpr std::string_view SAVE_FAILED = "Couldn't save the recording on this computer.";

}  // namespace recorder::texts
