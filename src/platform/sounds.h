// Short sounds played to the user.
//
//   app.desktop().sounds().play(cue_file);   // returns at once; sounds may overlap
//
// Fire and forget: a missing file or a player that cannot start is not
// reported. Any thread.
#pragma once

#include <filesystem>

namespace platform {

// Simulated on this platform (platform/sim/sounds_sim.h) unless a sound
// player program is installed (platform/sound_player.h).
class Sounds {
 public:
  virtual ~Sounds() = default;
  // Starts playing a sound file (WAV) without waiting for it.
  virtual void play(const std::filesystem::path& file) = 0;
};

}  // namespace platform
