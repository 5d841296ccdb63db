// The music-player scripts carried out over MPRIS, against players of our own
// on the private session bus of the test session.
#include "platform/linux/mpris_scripting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "dictation/music_player.h"
#include "platform/sim/desktop_sim.h"
#include "shell/media_players.h"
#include "support/fake_media_player.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using platform::MediaAction;
using testkit::FakeMediaPlayer;

// Runs fixed scripts through an MPRIS-backed scripting object and checks both the answer text and
// the state of fake players on the bus. A table maps scripts to actions, and the same table gives
// the bundle ids under which players appear in the workspace. In these tests the player called
// spotify fills the Spotify role and the others fill the music role. Pauses are remembered by the
// scripting object, so a resume depends on which pause ran before it on that same object. The last
// test sends the shell's own table through the dictation code.
constexpr platform::FixedScript PAUSE_MUSIC{"pause music"};
constexpr platform::FixedScript PAUSE_SPOTIFY{"pause spotify"};
constexpr platform::FixedScript PAUSE_EITHER{"pause music, else spotify"};
constexpr platform::FixedScript RESUME_MUSIC{"resume music"};
constexpr platform::FixedScript RESUME_SPOTIFY{"resume spotify"};
constexpr platform::FixedScript UNKNOWN{"pause music, then say hello"};

// UNKNOWN has no entry here, which is why running it fails with script_failed. The two ids are
// arbitrary strings that the workspace and permission checks below must give back unchanged.
platform::MediaPlayerScripts scripts() {
  return {"music.id",
          "spotify.id",
          {{PAUSE_MUSIC, MediaAction::PauseMusic},
           {PAUSE_SPOTIFY, MediaAction::PauseSpotify},
           {PAUSE_EITHER, MediaAction::PauseMusicElseSpotify},
           {RESUME_MUSIC, MediaAction::ResumeMusic},
           {RESUME_SPOTIFY, MediaAction::ResumeSpotify}}};
}

class MprisScriptingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies can use mpris and
    // scripting without a null check.
    if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr) {
      GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
    }
    auto client = platform::MprisClient::open();
    ASSERT_NE(client, nullptr);
    // The client is shared with the scripting object, so a call limit set on it later in a test
    // also applies to the scripts.
    mpris = std::move(client);
    scripting = platform::mpris_scripting(mpris, scripts());
  }
  // Returns the script's answer. An empty answer is a valid result meaning that no player was
  // paused, so a failure is reported and turned into a text that cannot be mistaken for it.
  std::string run(const platform::FixedScript& script) {
    auto out = scripting->run(script, 1500ms);
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : "<failed>";
  }
  std::shared_ptr<platform::MprisClient> mpris;
  std::shared_ptr<platform::Scripting> scripting;
};

// One pause script with the state of both players before and after. The answer names the role that
// was paused, or is empty when nothing was.
struct PauseCase {
  const char* name;
  const platform::FixedScript* script;
  const char* music;    // the music player's status before
  const char* spotify;  // Spotify's; nullptr: Spotify does not run
  const char* answer;
  const char* music_after;
  const char* spotify_after;
};

class MprisPauseTest : public MprisScriptingTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(MprisPauseTest, APausePausesOnlyAPlayingPlayerOfItsRoleAndSaysWhich) {
  const auto& c = GetParam();
  FakeMediaPlayer music("sorvane_test_music", c.music);
  // Optional, because a null status means that no Spotify player may exist on the bus at all,
  // which differs from one that is stopped.
  std::optional<FakeMediaPlayer> spotify;
  if (c.spotify) spotify.emplace("spotify", c.spotify);
  EXPECT_EQ(run(*c.script), c.answer);
  EXPECT_EQ(music.status(), c.music_after);
  // With no Spotify player there is no status to compare, so the empty spotify_after of that case
  // is never read.
  if (spotify) {
    EXPECT_EQ(spotify->status(), c.spotify_after);
  }
}

// The either script stops at the first role that is playing: with both playing it answers music
// and leaves Spotify alone, and with music already paused it goes on to Spotify. The single-role
// scripts have no such fallback, so PAUSE_MUSIC answers with an empty text while Spotify plays on.
INSTANTIATE_TEST_SUITE_P(
    Cases, MprisPauseTest,
    ::testing::Values(
        PauseCase{"EitherPausesMusicFirst", &PAUSE_EITHER, "Playing", "Playing", "music", "Paused", "Playing"},
        PauseCase{"EitherFallsBackToSpotify", &PAUSE_EITHER, "Paused", "Playing", "spotify", "Paused", "Paused"},
        PauseCase{"EitherWithNothingPlaying", &PAUSE_EITHER, "Stopped", "Paused", "", "Stopped", "Paused"},
        PauseCase{"MusicLeavesSpotify", &PAUSE_MUSIC, "Playing", "Playing", "music", "Paused", "Playing"},
        PauseCase{"MusicNotPlaying", &PAUSE_MUSIC, "Paused", "Playing", "", "Paused", "Playing"},
        PauseCase{"SpotifyLeavesMusic", &PAUSE_SPOTIFY, "Playing", "Playing", "spotify", "Playing", "Paused"},
        PauseCase{"SpotifyNotRunning", &PAUSE_SPOTIFY, "Playing", nullptr, "", "Playing", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MprisScriptingTest, AResumePlaysOnlyWhatThePauseOfItsRolePaused) {
  FakeMediaPlayer music("sorvane_test_music", "Playing");
  FakeMediaPlayer video("sorvane_test_video", "Paused");  // paused by the user: stays so
  FakeMediaPlayer spotify("spotify", "Paused");
  ASSERT_EQ(run(PAUSE_EITHER), "music");
  EXPECT_EQ(run(RESUME_SPOTIFY), "");  // Spotify was not paused by us
  EXPECT_EQ(spotify.status(), "Paused");
  // A resume answers with an empty text whether or not it started a player, so the status checks
  // are what tell the two apart.
  EXPECT_EQ(run(RESUME_MUSIC), "");
  EXPECT_EQ(music.status(), "Playing");
  EXPECT_EQ(video.status(), "Paused");

  // Resumed once: paused again by the user, a second resume leaves it.
  music.set_status("Paused");
  // The first resume used up the remembered pause. Without that, this call would start a player
  // the user had stopped.
  EXPECT_EQ(run(RESUME_MUSIC), "");
  EXPECT_EQ(music.status(), "Paused");

  // A player that quit after the pause is no failure.
  {
    // The music player is still paused here, so the pause can only act on this one. The inner
    // scope ends its life before the resume that looks for it.
    FakeMediaPlayer gone("sorvane_test_gone", "Playing");
    ASSERT_EQ(run(PAUSE_MUSIC), "music");
  }
  EXPECT_EQ(run(RESUME_MUSIC), "");
}

TEST_F(MprisScriptingTest, AnUnknownScriptFailsAndASilentPlayerTimesOut) {
  FakeMediaPlayer music("sorvane_test_music", "Playing");
  auto unknown = scripting->run(UNKNOWN, 1500ms);
  // A script outside the table is an error, not an empty answer, and it touches no player.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "script_failed");
  EXPECT_EQ(music.status(), "Playing");

  FakeMediaPlayer stuck("spotify", "Playing", /*silent=*/true);
  mpris->set_call_limit(200ms);  // the call in flight need not wait the shipped limit out
  // The script's 100 ms run out before the 200 ms call limit, so the error is the script's timeout
  // and not a failed player call.
  auto out = scripting->run(PAUSE_SPOTIFY, 100ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "script_timed_out");
}

TEST_F(MprisScriptingTest, TheWorkspaceListsPlayersByRoleAndAutomationFollowsThem) {
  platform::sim::SimDesktop sim;
  auto inner = sim.parts(std::make_shared<testkit::ManualClock>()).workspace;
  auto workspace = platform::with_media_players(inner, mpris, scripts());
  auto roles = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : workspace->running_applications()) out.emplace_back(a.name, a.bundle_id);
    return out;
  };
  // The inner workspace may list applications of its own. They are counted before the players
  // start and cut from the front afterwards, which relies on players being listed after them.
  const auto before = roles();
  EXPECT_EQ(scripting->automation_permission("spotify.id", "****", "****", false),
            platform::automation_code::NOT_RUNNING);
  FakeMediaPlayer music("sorvane_test_music", "Stopped");
  FakeMediaPlayer spotify("spotify", "Stopped");
  auto after = roles();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
  EXPECT_EQ(after, (std::vector<std::pair<std::string, std::string>>{{"sorvane_test_music", "music.id"},
                                                                    {"spotify", "spotify.id"}}));
  // Being on the bus is enough for the permission: both players are stopped and still count as
  // granted.
  for (const char* id : {"music.id", "spotify.id"}) {
    EXPECT_EQ(scripting->automation_permission(id, "****", "****", false), platform::automation_code::GRANTED);
  }
  // An id that belongs to neither role is answered as not running, the same as a role without a
  // player.
  EXPECT_EQ(scripting->automation_permission("other.id", "****", "****", false),
            platform::automation_code::NOT_RUNNING);
}

// The program's own scripts, as the shell hands them over: a dictation's
// pause finds Spotify playing through the workspace, pauses it, and the
// resume after the dictation plays it again.
TEST_F(MprisScriptingTest, TheDictationMusicPauseWorksThroughTheProgramsScripts) {
  platform::sim::SimDesktop sim;
  auto parts = sim.parts(std::make_shared<testkit::ManualClock>());
  const auto table = shell::media_player_scripts();
  // The workspace and the scripting object must get the same table, since the pause finds a player
  // by the ids in the one and acts through the scripts in the other. Both have to be replaced
  // before the parts are moved into the desktop.
  parts.workspace = platform::with_media_players(parts.workspace, mpris, table);
  parts.scripting = platform::mpris_scripting(mpris, table);
  platform::Desktop desktop(std::move(parts));

  FakeMediaPlayer spotify("spotify", "Playing");
  namespace music = dictation::music_player;
  EXPECT_EQ(music::try_pause_playing_music(desktop), music::PausedMusicPlayer::Spotify);
  EXPECT_EQ(spotify.status(), "Paused");
  music::resume_paused_player(desktop, music::PausedMusicPlayer::Spotify);
  EXPECT_EQ(spotify.status(), "Playing");

  FakeMediaPlayer player("sorvane_test_music", "Playing");
  // Spotify is playing again from the step above, so both roles could be paused now; music is
  // taken first and Spotify keeps playing.
  EXPECT_EQ(music::try_pause_playing_music(desktop), music::PausedMusicPlayer::AppleMusic);
  EXPECT_EQ(player.status(), "Paused");
  EXPECT_EQ(spotify.status(), "Playing");
  music::resume_paused_player(desktop, music::PausedMusicPlayer::AppleMusic);
  EXPECT_EQ(player.status(), "Playing");
}

}  // namespace
