// Music pausing: which script runs for which players, what its answer means,
// the remembered player and its resume, the automation cache, and that the
// callers are never held up by a slow player.
#include "dictation/music_player.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/sim/desktop_sim.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using dictation::music_player::AutomationAccess;
using dictation::music_player::PausedMusicPlayer;
using nlohmann::json;
namespace music = dictation::music_player;

const platform::RunningApplication MUSIC{"Music", "com.apple.Music", 501};
const platform::RunningApplication SPOTIFY{"Spotify", "com.spotify.client", 502};

// Music is asked first and Spotify only while the answer is still empty, so one run pauses at most
// one player. Each player has its own try block, so an error from one does not keep the other from
// being asked. The simulated desktop is given its answers by script text, so every space and line
// break here must match what pause_script builds.
const std::string PAUSE_BOTH =
    "on run\n"
    "  set out to \"\"\n"
    "  try\n"
    "    tell application id \"com.apple.Music\"\n"
    "      if player state is playing then\n"
    "        pause\n"
    "        set out to \"music\"\n"
    "      end if\n"
    "    end tell\n"
    "  end try\n"
    "  if out is \"\" then\n"
    "    try\n"
    "      tell application id \"com.spotify.client\"\n"
    "        if player state is playing then\n"
    "          pause\n"
    "          set out to \"spotify\"\n"
    "        end if\n"
    "      end tell\n"
    "    end try\n"
    "  end if\n"
    "  return out\n"
    "end run\n";
const std::string RESUME_MUSIC = "tell application id \"com.apple.Music\" to play";
const std::string RESUME_SPOTIFY = "tell application id \"com.spotify.client\" to play";

// settings.json as a map.
struct FakeSettings {
  std::mutex mu;
  std::map<std::string, json> values;
  // Both functions capture this, so the settings must outlive whatever was handed the result,
  // including work still queued in a MusicPause. The reader returns a copy made under the lock,
  // and the writer always succeeds.
  music::MusicSettings access() {
    return {[this](std::string_view key) -> std::optional<json> {
              std::lock_guard<std::mutex> lock(mu);
              auto it = values.find(std::string(key));
              if (it == values.end()) return std::nullopt;
              return it->second;
            },
            [this](std::string_view key, const json& value) {
              std::lock_guard<std::mutex> lock(mu);
              values[std::string(key)] = value;
              return common::ok_status();
            }};
  }
  std::optional<json> get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

class MusicTest : public testing::Test {
 protected:
  std::shared_ptr<platform::Desktop> desktop_ = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
  // Refers into desktop_, so it must stay declared after it: members are initialised in order of
  // declaration.
  platform::sim::SimDesktop& sim_ = testkit::sim(*desktop_);
  FakeSettings settings_;
  // Declared last and so destroyed first, while the settings and the desktop its queued work uses
  // still exist.
  dictation::MusicPause pause_;

  std::vector<std::string> scripts() const { return sim_.scripting().scripts_run(); }
  // Pausing and resuming are queued, so results may be read only after this wait. The assertion
  // leaves just this helper; a timeout marks the test failed but does not end its body.
  void settle() { ASSERT_TRUE(testkit::eventually([&] { return pause_.pending() == 0; })); }
};

TEST_F(MusicTest, WhichScriptRunsAndWhatItsAnswerMeans) {
  struct Row {
    std::string name;
    std::vector<platform::RunningApplication> running;
    common::Result<std::string> answer;
    std::optional<PausedMusicPlayer> paused;
  };
  // "  Spotify\n" is accepted, so blanks around the answer and its letter case do not matter.
  // "paused" names no known player and counts as nothing paused, as does a failed script. In the
  // first row the answer "music" is never used, since no script runs when neither player does.
  const std::vector<Row> rows{
      {"neither runs", {}, std::string("music"), std::nullopt},
      {"music plays", {MUSIC}, std::string("music"), PausedMusicPlayer::AppleMusic},
      {"both run, spotify plays", {MUSIC, SPOTIFY}, std::string("  Spotify\n"), PausedMusicPlayer::Spotify},
      {"both run, both play", {MUSIC, SPOTIFY}, std::string("music"), PausedMusicPlayer::AppleMusic},
      {"spotify runs, nothing plays", {SPOTIFY}, std::string(""), std::nullopt},
      {"odd answer", {SPOTIFY}, std::string("paused"), std::nullopt},
      {"script fails", {MUSIC}, common::Error("script_failed", "AppleScript execution failed"), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new desktop for each row keeps the count of scripts run from carrying over.
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& sim = testkit::sim(*desktop);
    sim.workspace().set_running(row.running);
    const bool music_runs = std::count(row.running.begin(), row.running.end(), MUSIC) > 0;
    const bool spotify_runs = std::count(row.running.begin(), row.running.end(), SPOTIFY) > 0;
    if (music_runs || spotify_runs) {
      // The answer is stored under the script that fits the running players. If
      // try_pause_playing_music chose another one, it would not get this answer.
      sim.scripting().answer(music::pause_script(music_runs, spotify_runs).source(), row.answer);
    }
    EXPECT_EQ(music::try_pause_playing_music(*desktop), row.paused);
    EXPECT_EQ(sim.scripting().scripts_run().size(), (music_runs || spotify_runs) ? 1u : 0u);
  }
}

TEST_F(MusicTest, TheScriptForBothPlayersAsksMusicFirst) {
  EXPECT_EQ(music::pause_script(true, true).source(), PAUSE_BOTH);
  const std::string music_only(music::pause_script(true, false).source());
  const std::string spotify_only(music::pause_script(false, true).source());
  // A script must not mention the player that is not running, because addressing an application in
  // AppleScript can launch it.
  EXPECT_EQ(music_only.find("com.spotify.client"), std::string::npos);
  EXPECT_EQ(spotify_only.find("com.apple.Music"), std::string::npos);
  EXPECT_TRUE(music_only.starts_with("on run\n  set out to \"\"\n") && music_only.ends_with("  return out\nend run\n"));
}

TEST_F(MusicTest, APressPausesThePlayingPlayerOnceAndTheReleaseResumesIt) {
  settings_.values["muteMusic"] = true;
  sim_.workspace().set_running({MUSIC, SPOTIFY});
  sim_.scripting().answer(PAUSE_BOTH, std::string("music"));

  pause_.pause_for_press(desktop_, settings_.access());
  // The remembered player and the cached access below are written by the queued pause, so they are
  // read only once it has finished.
  settle();
  EXPECT_EQ(scripts(), (std::vector<std::string>{PAUSE_BOTH}));
  EXPECT_EQ(pause_.paused(), PausedMusicPlayer::AppleMusic);
  // A script that ran is itself proof of access, so the cache is filled without a separate query.
  EXPECT_EQ(settings_.get("automationAccess.com.apple.Music"), json("granted"));
  // The call carries the time limit, which bounds how long a player that does not answer can
  // occupy the queue.
  EXPECT_EQ(sim_.calls("scripting").front()["limitMs"], music::SCRIPT_LIMIT.count());

  // The first resume uses up the remembered player, so the second adds no script and the list ends
  // with a single RESUME_MUSIC.
  pause_.resume_after_dictation(desktop_);
  pause_.resume_after_dictation(desktop_);  // a second release has nothing to resume
  settle();
  EXPECT_EQ(scripts(), (std::vector<std::string>{PAUSE_BOTH, RESUME_MUSIC}));
  EXPECT_EQ(pause_.paused(), std::nullopt);
}

TEST_F(MusicTest, WhatAPressAndALaterResumeDoInEachSituation) {
  struct Row {
    std::string name;
    // Kept as JSON so that a row can hold the string "true", which must not count as switched on.
    json mute_music;
    std::string pause_answer;
    bool quit_before_release;
    bool switched_off;  // "muteMusic" switched off during the dictation
    std::vector<std::string> scripts;
  };
  // In the last row clear_and_resume runs RESUME_SPOTIFY and forgets the player, so the later
  // release adds nothing. When Spotify has quit, the resume script is left out, which avoids
  // starting the player again, but the player is still forgotten.
  const std::vector<Row> rows{
      {"setting off", false, "spotify", false, false, {}},
      {"setting not a boolean", "true", "spotify", false, false, {}},
      {"nothing playing", true, "", false, false, {PAUSE_BOTH}},
      {"spotify paused and resumed", true, "spotify", false, false, {PAUSE_BOTH, RESUME_SPOTIFY}},
      {"spotify quit meanwhile", true, "spotify", true, false, {PAUSE_BOTH}},
      {"switched off: resumed at once, not again", true, "spotify", false, true, {PAUSE_BOTH, RESUME_SPOTIFY}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& sim = testkit::sim(*desktop);
    FakeSettings settings;
    settings.values["muteMusic"] = row.mute_music;
    sim.workspace().set_running({MUSIC, SPOTIFY});
    sim.scripting().answer(PAUSE_BOTH, row.pause_answer);
    dictation::MusicPause pause;

    pause.pause_for_press(desktop, settings.access());
    ASSERT_TRUE(testkit::eventually([&] { return pause.pending() == 0; }));
    // The release follows without a wait in between, so the two requests must take effect in the
    // order they were made.
    if (row.switched_off) pause.clear_and_resume(desktop);
    // Music keeps running, so the check has to look for the paused player and not for just any
    // player.
    if (row.quit_before_release) sim.workspace().set_running({MUSIC});
    pause.resume_after_dictation(desktop);
    ASSERT_TRUE(testkit::eventually([&] { return pause.pending() == 0; }));
    EXPECT_EQ(sim.scripting().scripts_run(), row.scripts);
    EXPECT_EQ(pause.paused(), std::nullopt);
  }
}

TEST_F(MusicTest, APressThatFindsNothingPlayingKeepsTheEarlierPlayer) {
  settings_.values["muteMusic"] = true;
  sim_.workspace().set_running({SPOTIFY});
  const std::string spotify_only(music::pause_script(false, true).source());
  sim_.scripting().answer(spotify_only, std::string("spotify"));
  pause_.pause_for_press(desktop_, settings_.access());
  settle();
  // The second press finds Spotify silent because the first one paused it. Forgetting the player
  // at this point would leave it paused after the release.
  sim_.scripting().answer(spotify_only, std::string(""));
  pause_.pause_for_press(desktop_, settings_.access());
  settle();
  EXPECT_EQ(pause_.paused(), PausedMusicPlayer::Spotify);
}

TEST_F(MusicTest, ASlowPlayerHoldsUpNoCaller) {
  settings_.values["muteMusic"] = true;
  sim_.workspace().set_running({MUSIC});
  sim_.scripting().answer(music::pause_script(true, false).source(), std::string("music"));
  sim_.scripting().hold(true);

  // Real time is measured here, since the desktop runs on a manual clock that nobody moves. The
  // script is held throughout, so a caller that waited for it would exceed the limit.
  const auto started = std::chrono::steady_clock::now();
  pause_.pause_for_press(desktop_, settings_.access());
  pause_.resume_after_dictation(desktop_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  // Waits until the held pause has really begun. The count of two that follows is therefore the
  // pause in progress plus the resume queued behind it.
  ASSERT_TRUE(testkit::eventually([&] { return scripts().size() == 1; }));
  EXPECT_EQ(pause_.pending(), 2u) << "the resume waits for the pause before it";

  sim_.scripting().hold(false);
  settle();
  // The resume could only know which player to start from the pause's answer, so this order shows
  // that it ran after the pause had finished.
  EXPECT_EQ(scripts(), (std::vector<std::string>{std::string(music::pause_script(true, false).source()), RESUME_MUSIC}));
}

TEST_F(MusicTest, AutomationAccessIsAskedWhileThePlayerRunsAndRememberedOtherwise) {
  struct Row {
    std::string name;
    bool running;
    int system_code;
    std::optional<json> cached;
    AutomationAccess answer;
    std::optional<json> stored;
  };
  // Codes 0, -1744 and -1743 give a definite answer, which replaces the cached value: "granted"
  // becomes "notDetermined" in the second row. With -600 or -9999 the cache decides and stays as
  // it was. When the player is not running the system is not asked, and a cached value that is not
  // a string, such as true, is ignored but not overwritten.
  const std::vector<Row> rows{
      {"granted", true, 0, std::nullopt, AutomationAccess::Granted, json("granted")},
      {"not asked yet", true, -1744, json("granted"), AutomationAccess::NotDetermined, json("notDetermined")},
      {"denied", true, -1743, std::nullopt, AutomationAccess::Denied, json("denied")},
      {"no answer falls back to the cache", true, -600, json("denied"), AutomationAccess::Denied, json("denied")},
      {"an odd code too", true, -9999, json("granted"), AutomationAccess::Granted, json("granted")},
      {"not running: a cached denial stands", false, 0, json("denied"), AutomationAccess::Denied, json("denied")},
      {"not running, nothing cached", false, 0, std::nullopt, AutomationAccess::NotDetermined, std::nullopt},
      {"not running, unreadable cache", false, 0, json(true), AutomationAccess::NotDetermined, json(true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& sim = testkit::sim(*desktop);
    sim.workspace().set_running(row.running ? std::vector<platform::RunningApplication>{SPOTIFY}
                                            : std::vector<platform::RunningApplication>{});
    sim.scripting().set_automation("com.spotify.client", row.system_code);
    FakeSettings settings;
    // An absent entry is left out entirely rather than stored as null, so the rows tell "nothing
    // cached" from an unreadable value.
    if (row.cached) settings.values["automationAccess.com.spotify.client"] = *row.cached;

    EXPECT_EQ(music::music_automation_access(*desktop, settings.access(), "com.spotify.client"), row.answer);
    EXPECT_EQ(settings.get("automationAccess.com.spotify.client"), row.stored);
    const auto asked = sim.calls("scripting");
    EXPECT_EQ(asked.size(), row.running ? 1u : 0u);
    // The size check above does not stop the test, so this keeps the first element from being read
    // out of an empty list.
    if (!asked.empty()) {
      EXPECT_EQ(asked[0]["ask"], false);
    }
  }
}

}  // namespace
