// The program's fixed music-player scripts carried out on a Linux desktop,
// where media players take orders over MPRIS (platform/linux/mpris.h) instead
// of scripts. The scripts are known by identity: the caller hands over the
// FixedScript constants it runs, each with what it means; any other script
// fails ("script_failed"), and no script text is ever read.
//
// Two players stand for the two the scripts address: Spotify is the player
// "org.mpris.MediaPlayer2.spotify"; the music player is every other one (the
// desktop's own music or video player, a browser tab playing media).
//
//   platform::MediaPlayerScripts scripts{MUSIC_ID, SPOTIFY_ID,
//                                        {{PAUSE_MUSIC, platform::MediaAction::PauseMusic}, ...}};
//   auto scripting = platform::mpris_scripting(mpris, scripts);
//   auto workspace = platform::with_media_players(x11_workspace(x), mpris, scripts);
//
// A pause pauses only players that are playing and answers which role it
// paused ("music", "spotify"; "" when nothing played), as the scripts do;
// a resume plays again exactly the players the last pause of that role
// paused, if they still run, and forgets them. Each player call is bounded
// (MprisClient::CALL_LIMIT); a script whose calls outrun its limit answers
// "script_timed_out" and makes no further calls. Any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/mpris.h"
#include "platform/scripting.h"
#include "platform/workspace.h"

namespace platform {

enum class MediaAction {
  PauseMusic,
  PauseSpotify,
  PauseMusicElseSpotify,  // the music player if it plays, otherwise Spotify
  ResumeMusic,
  ResumeSpotify,
};

struct KnownMediaScript {
  FixedScript script;
  MediaAction action;
};

struct MediaPlayerScripts {
  // The bundle identifiers the program knows the two players by.
  std::string music_bundle_id;
  std::string spotify_bundle_id;
  std::vector<KnownMediaScript> scripts;
};

// The MPRIS name of Spotify's player.
inline constexpr std::string_view SPOTIFY_PLAYER = "org.mpris.MediaPlayer2.spotify";

std::shared_ptr<Scripting> mpris_scripting(std::shared_ptr<MprisClient> mpris, MediaPlayerScripts scripts);

// `inner`'s applications, and one more for each media player on the bus,
// with the bundle identifier of its role, its player name (the part after
// "org.mpris.MediaPlayer2.") as name and no process id (0). The frontmost
// application is `inner`'s.
std::shared_ptr<Workspace> with_media_players(std::shared_ptr<Workspace> inner, std::shared_ptr<MprisClient> mpris,
                                              const MediaPlayerScripts& scripts);

}  // namespace platform
