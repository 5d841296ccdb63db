/*
 * Pauses a playing music player when a dictation starts and lets it play again afterwards, by
 * running short AppleScript texts that are joined at compile time. Presses, releases and the
 * switching off of the setting each queue a job. The first job on an idle queue starts a worker on
 * the blocking pool, which runs jobs in order and ends when the queue is empty. A pause job stores
 * the player its script reported, and a resume job takes that value out before it runs its own
 * script, so one pause leads to at most one resume.
 */
#include "dictation/music_player.h"

#include <array>
#include <deque>
#include <mutex>
#include <string>

#include "common/log.h"
#include "host/runtime.h"
#include "platform/workspace_queries.h"

namespace dictation {
namespace music_player {
namespace {

// The pause script is put together from these pieces, at build time.
constexpr char OPENING[] = "on run\n  set out to \"\"\n";
// The try block swallows a script error, so trouble with this player still lets the rest of the
// script run. `out` is set after the pause, so a pause that raises an error leaves it empty.
constexpr char MUSIC_BLOCK[] =
    "  try\n    tell application id \"com.apple.Music\"\n      if player state is playing then\n        pause\n"
    "        set out to \"music\"\n      end if\n    end tell\n  end try\n";
// The outer test skips Spotify once the Music block has paused something, which keeps the result
// to one player.
constexpr char SPOTIFY_BLOCK[] =
    "  if out is \"\" then\n    try\n      tell application id \"com.spotify.client\"\n"
    "        if player state is playing then\n          pause\n          set out to \"spotify\"\n        end if\n"
    "      end tell\n    end try\n  end if\n";
constexpr char CLOSING[] = "  return out\nend run\n";

// Takes the pieces as array references, so their lengths are known to the compiler and the joined
// text needs no work at run time.
template <size_t... N>
consteval auto join(const char (&... parts)[N]) {
  // Each N counts its piece's terminator, so one is taken off per piece and a single one added
  // back. Pieces "ab" and "abc" have N of 3 and 4: 7 - 2 + 1 = 6, five characters and the final
  // terminator.
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  size_t at = 0;
  ((
       [&] {
         // Stops one short of N to leave out the piece's terminator, which would otherwise end up
         // in the middle of the script.
         for (size_t i = 0; i + 1 < N; ++i) out[at++] = parts[i];
       }()),
   ...);
  out[at] = '\0';
  return out;
}

template <size_t N>
constexpr std::string_view view(const std::array<char, N>& text) {
  // N includes the terminator, which is not part of the script text.
  return std::string_view(text.data(), N - 1);
}

// The joined arrays live as long as the program, so the views taken of them below stay valid.
constexpr auto PAUSE_MUSIC_TEXT = join(OPENING, MUSIC_BLOCK, CLOSING);
constexpr auto PAUSE_SPOTIFY_TEXT = join(OPENING, SPOTIFY_BLOCK, CLOSING);
constexpr auto PAUSE_BOTH_TEXT = join(OPENING, MUSIC_BLOCK, SPOTIFY_BLOCK, CLOSING);

constexpr ::platform::FixedScript PAUSE_MUSIC{view(PAUSE_MUSIC_TEXT)};
constexpr ::platform::FixedScript PAUSE_SPOTIFY{view(PAUSE_SPOTIFY_TEXT)};
constexpr ::platform::FixedScript PAUSE_BOTH{view(PAUSE_BOTH_TEXT)};
constexpr ::platform::FixedScript RESUME_MUSIC{"tell application id \"com.apple.Music\" to play"};
constexpr ::platform::FixedScript RESUME_SPOTIFY{"tell application id \"com.spotify.client\" to play"};

bool runs(::platform::Desktop& desktop, std::string_view bundle) {
  return !platform::workspace_queries::running_apps(desktop.workspace(), bundle).empty();
}

// Trims ASCII blanks and lowers ASCII letters, so an answer such as " Music\n" compares equal to
// "music". Text of blanks alone gives an empty string.
std::string lower_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string out(text.substr(first, last - first + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view bundle_id(PausedMusicPlayer player) {
  return player == PausedMusicPlayer::AppleMusic ? MUSIC_BUNDLE_ID : SPOTIFY_BUNDLE_ID;
}

std::string_view debug_name(PausedMusicPlayer player) {
  return player == PausedMusicPlayer::AppleMusic ? "AppleMusic" : "Spotify";
}

// With neither player running this would return the Spotify script, so the caller has to rule that
// case out first.
const ::platform::FixedScript& pause_script(bool music_runs, bool spotify_runs) {
  if (music_runs && spotify_runs) return PAUSE_BOTH;
  return music_runs ? PAUSE_MUSIC : PAUSE_SPOTIFY;
}

const ::platform::FixedScript& resume_script(PausedMusicPlayer player) {
  return player == PausedMusicPlayer::AppleMusic ? RESUME_MUSIC : RESUME_SPOTIFY;
}

std::optional<PausedMusicPlayer> try_pause_playing_music(::platform::Desktop& desktop) {
  const bool music = runs(desktop, MUSIC_BUNDLE_ID);
  const bool spotify = runs(desktop, SPOTIFY_BUNDLE_ID);
  // An AppleScript `tell` can launch an application that is not running, so a script names just
  // the players found running.
  if (!music && !spotify) return std::nullopt;
  auto out = desktop.scripting().run(pause_script(music, spotify), SCRIPT_LIMIT);
  if (!out) {
    common::log_err("Music", "pause script failed: " + out.error().message);
    return std::nullopt;
  }
  const auto answer = lower_trimmed(*out);
  if (answer == "spotify") return PausedMusicPlayer::Spotify;
  if (answer == "music") return PausedMusicPlayer::AppleMusic;
  // An empty answer lands here: the script ran, but nothing was playing.
  return std::nullopt;
}

void resume_paused_player(::platform::Desktop& desktop, PausedMusicPlayer player) {
  if (!runs(desktop, bundle_id(player))) return;  // it quit meanwhile: nothing to resume
  auto out = desktop.scripting().run(resume_script(player), SCRIPT_LIMIT);
  if (!out) {
    common::log_err("Music", "resume script failed (" + std::string(debug_name(player)) + "): " + out.error().message);
  }
}

}  // namespace music_player

// One worker at a time drains the queue, so pauses and resumes happen in the
// order they were asked for and the slot is only touched from there.
struct MusicPause::Shared {
  mutable std::mutex mu;  // guards everything below
  // Set by a pause job and emptied by a resume job; empty means there is nothing to resume.
  std::optional<music_player::PausedMusicPlayer> paused;
  std::deque<std::function<void(Shared&)>> jobs;
  // True from the moment a worker is requested until it finds the queue empty, so that two workers
  // never drain at once.
  bool draining = false;
  // Counts queued jobs and the one running, so zero means that the work asked for is done.
  size_t unfinished = 0;
};

MusicPause::MusicPause() : shared_(std::make_shared<Shared>()) {}

void MusicPause::enqueue(std::function<void(Shared&)> job) {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->jobs.push_back(std::move(job));
    ++shared_->unfinished;
    // The running worker tests for an empty queue under this same lock, so it is bound to see the
    // job just added.
    if (shared_->draining) return;
    shared_->draining = true;
  }
  // The worker holds its own reference to the shared state and not to the MusicPause, which may be
  // destroyed while a script still runs.
  host::runtime::spawn_blocking([shared = shared_] {
    for (;;) {
      std::function<void(Shared&)> next;
      {
        std::lock_guard<std::mutex> lock(shared->mu);
        if (shared->jobs.empty()) {
          // Cleared under the lock that found the queue empty. Were the lock let go in between, a
          // job added there would see a worker that is about to leave and stay in the queue.
          shared->draining = false;
          return;
        }
        next = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      // Runs without the lock: the jobs lock `mu` themselves, and callers must be able to queue
      // more during a slow script.
      next(*shared);
      std::lock_guard<std::mutex> lock(shared->mu);
      --shared->unfinished;
    }
  });
}

void MusicPause::pause_for_press(std::shared_ptr<::platform::Desktop> desktop, music_player::MusicSettings settings) {
  // The setting is read on the caller's thread at the press, so a later change does not affect a
  // job already queued. A missing or non-boolean value counts as off.
  auto mute = settings.read ? settings.read("muteMusic") : std::nullopt;
  if (!mute || !mute->is_boolean() || !mute->get<bool>()) return;
  enqueue([desktop = std::move(desktop), settings = std::move(settings)](Shared& shared) {
    auto player = music_player::try_pause_playing_music(*desktop);
    if (!player) return;  // an earlier player not yet resumed stays remembered
    // The script could talk to it: the program may automate this player.
    music_player::remember_automation_access(settings, music_player::bundle_id(*player),
                                             music_player::AutomationAccess::Granted);
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.paused = player;
  });
}

void MusicPause::resume_after_dictation(std::shared_ptr<::platform::Desktop> desktop) {
  enqueue([desktop = std::move(desktop)](Shared& shared) {
    std::optional<music_player::PausedMusicPlayer> player;
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      // Takes the player out under the lock and runs the script after releasing it. A second
      // resume job then finds nothing to do.
      player = std::exchange(shared.paused, std::nullopt);
    }
    if (player) music_player::resume_paused_player(*desktop, *player);
  });
}

void MusicPause::clear_and_resume(std::shared_ptr<::platform::Desktop> desktop) {
  // Counted at the call, before the job runs and whether or not a player is remembered.
  resume_requests_.fetch_add(1);
  enqueue([desktop = std::move(desktop)](Shared& shared) {
    std::optional<music_player::PausedMusicPlayer> player;
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      player = std::exchange(shared.paused, std::nullopt);
    }
    if (!player) return;
    common::log_out("Music", "muteMusic disabled; resuming " + std::string(music_player::debug_name(*player)));
    music_player::resume_paused_player(*desktop, *player);
  });
}

std::optional<music_player::PausedMusicPlayer> MusicPause::paused() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->paused;
}

size_t MusicPause::pending() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->unfinished;
}

}  // namespace dictation
