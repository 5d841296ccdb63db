// The three short sounds of a dictation: "start" when recording begins,
// "stop" when it ends and "success" when a result was delivered, played when
// "soundEffects" is on.
//
//   dictation::sound_cues::play_sfx(app, "start");
//
// The sounds are the program's own, made here as small WAV files in the
// program's data folder ("sounds/<name>.wav") the first time each is played,
// and handed to the desktop's sound player. play_sfx returns at once; sounds
// may overlap; an unknown name, a file that cannot be written or a player
// that cannot start plays nothing and is not reported. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sounds.h"

namespace host {
class App;
}

namespace dictation::sound_cues {

enum class Cue { Start, Stop, Success };

// "start", "stop", "success"; nothing for any other name.
std::optional<Cue> cue_named(std::string_view name);
std::string_view file_name(Cue cue);  // "start.wav", ...

// The cue as a complete WAV file: 16-bit mono PCM at 22,050 Hz, under a
// quarter of a second.
std::string wav_bytes(Cue cue);

// The cue's file in `dir`, written first when it is missing or its size is
// not that of wav_bytes; nothing when it cannot be written.
std::optional<std::filesystem::path> ensure_cue_file(const std::filesystem::path& dir, Cue cue);

// Plays the named cue from `dir` when `enabled`.
void play_sfx(::platform::Sounds& sounds, bool enabled, const std::filesystem::path& dir, std::string_view name);
// The application's form: enabled is the session's sound-effects flag, the
// folder "sounds" in the program's data folder.
void play_sfx(host::App& app, std::string_view name);

}  // namespace dictation::sound_cues
