// Pausing music while dictating ("muteMusic").
//
//   auto& music = dictation::state(app).music;
//   music.pause_for_press(app.desktop_handle(), dictation::music_player::MusicSettings::stored());
//   music.resume_after_dictation(app.desktop_handle());          // the release, a wake, a cancel
//   music.clear_and_resume(app.desktop_handle());                 // "muteMusic" switched off
//   auto access = dictation::music_player::music_automation_access(desktop, settings, "com.spotify.client");
//
// Music and Spotify are asked in that order; at most one player is paused
// per dictation and remembered until it is resumed. Pausing and resuming run
// in order on a worker of their own, never on the caller's thread and never
// under a session lock, and each script is given a short time limit, so an
// unresponsive player or a consent prompt holds up nothing but the music.
// The scripts are fixed texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "overlay/automation_access.h"
#include "platform/desktop.h"
#include "platform/scripting.h"

namespace dictation::music_player {

enum class PausedMusicPlayer : uint8_t { AppleMusic = 0, Spotify = 1 };

inline constexpr std::string_view MUSIC_BUNDLE_ID = "com.apple.Music";
inline constexpr std::string_view SPOTIFY_BUNDLE_ID = "com.spotify.client";
// The longest a pause or resume script may take before it is given up.
inline constexpr std::chrono::milliseconds SCRIPT_LIMIT{1500};

std::string_view bundle_id(PausedMusicPlayer player);
// "AppleMusic", "Spotify": the name log lines use.
std::string_view debug_name(PausedMusicPlayer player);

// The pause script for the players that run (at least one of the two).
const ::platform::FixedScript& pause_script(bool music_runs, bool spotify_runs);
const ::platform::FixedScript& resume_script(PausedMusicPlayer player);

// The automation question and its cache are the permission rows' too
// (overlay/automation_access.h).
using overlay::automation_access::AutomationAccess;
using overlay::automation_access::music_automation_access;
using overlay::automation_access::remember_automation_access;
using MusicSettings = overlay::automation_access::SettingsAccess;

// Pauses whichever supported player is playing: nothing when neither runs
// (then no script runs at all), when nothing played, or when the script
// failed or timed out (logged as "[Music] pause script failed: ...").
std::optional<PausedMusicPlayer> try_pause_playing_music(::platform::Desktop& desktop);
// Tells the player to play again when it still runs; a failure is logged.
void resume_paused_player(::platform::Desktop& desktop, PausedMusicPlayer player);

}  // namespace dictation::music_player

namespace dictation {

// The player the current dictation paused, and the worker that pauses and
// resumes. Held by DictationState. Any thread; every call returns at once.
class MusicPause {
 public:
  MusicPause();

  // The press: when "muteMusic" is true, pauses a playing player and
  // remembers it (with "granted" for its automation answer). A press that
  // finds nothing playing keeps an earlier player that was not resumed yet.
  void pause_for_press(std::shared_ptr<::platform::Desktop> desktop, music_player::MusicSettings settings);
  // The release (and a wake, a cancelled on-device session): resumes and
  // forgets the paused player, if any.
  void resume_after_dictation(std::shared_ptr<::platform::Desktop> desktop);
  // "muteMusic" switched off: the same, logging "[Music] muteMusic disabled;
  // resuming <player>" first.
  void clear_and_resume(std::shared_ptr<::platform::Desktop> desktop);

  // The remembered player (tests and diagnostics).
  std::optional<music_player::PausedMusicPlayer> paused() const;
  // Pause and resume requests not yet finished.
  size_t pending() const;
  // How often clear_and_resume was called.
  size_t resume_requests() const { return resume_requests_.load(); }

 private:
  struct Shared;
  void enqueue(std::function<void(Shared&)> job);

  std::shared_ptr<Shared> shared_;
  std::atomic<size_t> resume_requests_{0};
};

}  // namespace dictation
