/*
 * Pairs the text of each pause or resume script with the media action that stands for it.
 */
#include "shell/media_players.h"

#include <string>

#include "dictation/music_player.h"

namespace shell {

platform::MediaPlayerScripts media_player_scripts() {
  namespace music = dictation::music_player;
  using platform::MediaAction;
  // The two flags of pause_script select Music and Spotify: (true, true) maps to one combined
  // action, and (false, false) has no entry.
  return {
      std::string(music::MUSIC_BUNDLE_ID),
      std::string(music::SPOTIFY_BUNDLE_ID),
      {
          {music::pause_script(true, false), MediaAction::PauseMusic},
          {music::pause_script(false, true), MediaAction::PauseSpotify},
          {music::pause_script(true, true), MediaAction::PauseMusicElseSpotify},
          {music::resume_script(music::PausedMusicPlayer::AppleMusic), MediaAction::ResumeMusic},
          {music::resume_script(music::PausedMusicPlayer::Spotify), MediaAction::ResumeSpotify},
      },
  };
}

}  // namespace shell
