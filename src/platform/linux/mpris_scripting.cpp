/*
 * Carries out known scripts as pause and resume calls on MPRIS players, and separately adds those
 * players to a workspace's application list. A run matches the script, takes the mutex, fixes a
 * deadline and then acts on the players of one role. Pausing records which players it stopped, in
 * one list per role, and resuming consumes that list, so the two depend on each other across runs.
 * Both classes sort players into roles with is_spotify, whose negative means the music role.
 */
#include "platform/linux/mpris_scripting.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <mutex>

namespace platform {

namespace {

// Spotify, or a second instance of it ("...spotify.instance<pid>").
bool is_spotify(std::string_view player) {
  // The dot keeps longer names apart: "org.mpris.MediaPlayer2.spotify.instance42" is Spotify,
  // while "org.mpris.MediaPlayer2.spotifyd" counts as a music player.
  return player == SPOTIFY_PLAYER ||
         (player.starts_with(SPOTIFY_PLAYER) && player.substr(SPOTIFY_PLAYER.size()).starts_with('.'));
}

class MprisScripting final : public Scripting {
 public:
  MprisScripting(std::shared_ptr<MprisClient> mpris, MediaPlayerScripts scripts)
      : mpris_(std::move(mpris)), scripts_(std::move(scripts)) {}

  common::Result<std::string> run(const FixedScript& script, std::chrono::milliseconds limit) override {
    const KnownMediaScript* known = nullptr;
    for (const auto& k : scripts_.scripts) {
      // There is no break, so the last entry wins if a script is listed twice. The pointer stays
      // valid because scripts_ is const.
      if (k.script == script) known = &k;
    }
    if (known == nullptr) return common::Error("script_failed", "This desktop has no way to run that script.");
    // One script at a time: a resume must see what the pause before it paused.
    std::lock_guard lock(mutex_);
    // Set after the lock is held, so time spent waiting for another script does not use up this
    // one's limit.
    Run r{std::chrono::steady_clock::now() + limit};
    std::string out;
    switch (known->action) {
      case MediaAction::PauseMusic: out = pause(r, false); break;
      case MediaAction::PauseSpotify: out = pause(r, true); break;
      case MediaAction::PauseMusicElseSpotify:
        out = pause(r, false);
        // An empty answer means that no music player was paused, which includes one that was
        // playing but refused the pause.
        if (out.empty()) out = pause(r, true);
        break;
      case MediaAction::ResumeMusic: resume(r, paused_music_); break;
      case MediaAction::ResumeSpotify: resume(r, paused_spotify_); break;
    }
    r.may_call();  // a last call that overran counts too
    if (r.timed_out) {
      return common::Error("script_timed_out", "The media players did not answer within " +
                                                   std::to_string(limit.count()) + " ms.");
    }
    return out;
  }

  int automation_permission(std::string_view bundle_id, std::string_view, std::string_view, bool) override {
    // Media players on the bus take orders from any client of the session:
    // there is no consent to ask for, only whether the player runs.
    const bool spotify = bundle_id == scripts_.spotify_bundle_id;
    if (!spotify && bundle_id != scripts_.music_bundle_id) return automation_code::NOT_RUNNING;
    for (const auto& player : mpris_->players()) {
      // For the music role this holds for any player that is not Spotify.
      if (is_spotify(player) == spotify) return automation_code::GRANTED;
    }
    return automation_code::NOT_RUNNING;
  }

 private:
  struct Run {
    std::chrono::steady_clock::time_point deadline;
    bool timed_out = false;
    // False (and the run marked timed out) once the deadline has passed.
    bool may_call() {
      // The flag is not cleared during a run, so one missed deadline also stops a second pause in
      // the same run from querying or pausing players.
      if (std::chrono::steady_clock::now() > deadline) timed_out = true;
      return !timed_out;
    }
  };

  // Pauses the role's players that play; "music" or "spotify" when one was
  // paused, "" otherwise. With mutex_ held.
  std::string pause(Run& r, bool spotify) {
    // Gathers successes only, so a resume does not start a player that was already paused or whose
    // pause failed.
    std::vector<std::string> paused;
    for (const auto& player : mpris_->players()) {
      if (is_spotify(player) != spotify) continue;
      // Checked before the status query and again before the pause, since the query itself may use
      // up the time left. Players paused before the break are still recorded below, so a later
      // resume can restart them even though this run reports a timeout.
      if (!r.may_call()) break;
      if (mpris_->playback_status(player) != "Playing") continue;
      if (!r.may_call()) break;
      if (mpris_->pause(player)) paused.push_back(player);
    }
    // Returns before the role's list is replaced. If a pause stops player A and a second pause
    // finds nothing playing, the list still holds A and the next resume plays it.
    if (paused.empty()) return "";
    (spotify ? paused_spotify_ : paused_music_) = std::move(paused);
    return spotify ? "spotify" : "music";
  }

  void resume(Run& r, std::vector<std::string>& paused) {
    const auto running = mpris_->players();
    // The list is emptied before the first play call, so a second resume does nothing, and players
    // not reached before the deadline are forgotten as well.
    for (const auto& player : std::exchange(paused, {})) {
      if (std::find(running.begin(), running.end(), player) == running.end()) continue;  // quit meanwhile
      if (!r.may_call()) break;
      (void)mpris_->play(player);
    }
  }

  // Const after construction and so read without the mutex, as automation_permission does.
  const std::shared_ptr<MprisClient> mpris_;
  const MediaPlayerScripts scripts_;
  std::mutex mutex_;  // one script at a time; guards the two lists below
  std::vector<std::string> paused_music_;
  std::vector<std::string> paused_spotify_;
};

// Wraps another workspace and passes the frontmost questions straight through; just the
// application list is extended, with the players read from the bus at each call.
class MediaPlayerWorkspace final : public Workspace {
 public:
  MediaPlayerWorkspace(std::shared_ptr<Workspace> inner, std::shared_ptr<MprisClient> mpris, std::string music,
                       std::string spotify)
      : inner_(std::move(inner)), mpris_(std::move(mpris)), music_(std::move(music)), spotify_(std::move(spotify)) {}

  std::optional<RunningApplication> frontmost_application() override { return inner_->frontmost_application(); }
  std::optional<bool> frontmost_window_is_fullscreen() override { return inner_->frontmost_window_is_fullscreen(); }

  std::vector<RunningApplication> running_applications() override {
    auto out = inner_->running_applications();
    for (const auto& player : mpris_->players()) {
      // players() returns only names that start with NAME_PREFIX, so the cut is within range:
      // "org.mpris.MediaPlayer2.vlc" becomes "vlc". An application that `inner` also lists appears
      // twice.
      out.push_back({player.substr(MprisClient::NAME_PREFIX.size()), is_spotify(player) ? spotify_ : music_, 0});
    }
    return out;
  }

 private:
  const std::shared_ptr<Workspace> inner_;
  const std::shared_ptr<MprisClient> mpris_;
  const std::string music_;
  const std::string spotify_;
};

}  // namespace

std::shared_ptr<Scripting> mpris_scripting(std::shared_ptr<MprisClient> mpris, MediaPlayerScripts scripts) {
  return std::make_shared<MprisScripting>(std::move(mpris), std::move(scripts));
}

std::shared_ptr<Workspace> with_media_players(std::shared_ptr<Workspace> inner, std::shared_ptr<MprisClient> mpris,
                                              const MediaPlayerScripts& scripts) {
  return std::make_shared<MediaPlayerWorkspace>(std::move(inner), std::move(mpris), scripts.music_bundle_id,
                                                scripts.spotify_bundle_id);
}

}  // namespace platform
