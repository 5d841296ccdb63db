// Music pausing and the sound cues inside a running application: the
// settings the program keeps ("muteMusic", "soundEffects", the automation
// cache in settings.json) and the hook that resumes music when "muteMusic"
// is switched off.
#include <gtest/gtest.h>

#include "dictation/dictation_state.h"
#include "dictation/music_player.h"
#include "dictation/sound_cues.h"
#include "host/settings.h"
#include "shell/captured_stdout.h"
#include "shell/shell_harness.h"

namespace {

using nlohmann::json;
using shelltest::ShellHarness;
namespace music = dictation::music_player;

// The middle value comes back twice below: as the end of the automationAccess key and inside the
// play script.
const platform::RunningApplication MUSIC{"Music", "com.apple.Music", 501};

TEST(MusicInTheApplication, APausedPlayerIsRememberedInSettingsAndResumedWhenMutingIsSwitchedOff) {
  shelltest::CapturedStdout out;
  ShellHarness shell({.settings = {{"muteMusic", true}}});
  auto& sim = shell.sim();
  sim.workspace().set_running({MUSIC});
  // The simulator is given its answer by script text, so the text comes from the program's own
  // function. Written out by hand, it could drift from what the pause runs.
  const std::string pause(music::pause_script(true, false).source());
  sim.scripting().answer(pause, std::string("music"));
  auto& paused = dictation::state(shell.app()).music;

  paused.pause_for_press(shell.desktop(), music::MusicSettings::stored());
  // The pause finishes in the background. Its result can be read once pending() is back at zero.
  ASSERT_TRUE(shelltest::eventually([&] { return paused.pending() == 0; }));
  EXPECT_EQ(paused.paused(), music::PausedMusicPlayer::AppleMusic);
  EXPECT_EQ(host::stored_setting("automationAccess.com.apple.Music"), json("granted"));

  auto main = shell.page("main");
  ASSERT_TRUE(main);
  main->emit("setting-changed", {{"key", "muteMusic"}, {"value", false}});
  ASSERT_TRUE(out.wait_for_line("[Music] muteMusic disabled; resuming AppleMusic"));
  // Two scripts make the pause and the play. Counting them as well as waiting for pending()
  // ensures that the last one is the resume.
  ASSERT_TRUE(shelltest::eventually([&] { return paused.pending() == 0 && sim.scripting().scripts_run().size() == 2; }));
  EXPECT_EQ(sim.scripting().scripts_run().back(), "tell application id \"com.apple.Music\" to play");
  EXPECT_EQ(paused.paused(), std::nullopt);
}

TEST(SoundsInTheApplication, CuesFollowTheSoundEffectsSetting) {
  ShellHarness shell({.settings = {{"soundEffects", false}}});
  auto& sim = shell.sim();
  dictation::sound_cues::play_sfx(shell.app(), "start");
  EXPECT_TRUE(sim.calls("sounds").empty());

  // Switched on in the running session, with no restart. The single call counted below also shows
  // that the "start" cue, asked for while sounds were off, was not kept for later.
  dictation::state(shell.app()).session.set_sound_effects(true);
  dictation::sound_cues::play_sfx(shell.app(), "success");
  const auto calls = sim.calls("sounds");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["file"], (shell.data_dir() / "sounds" / "success.wav").string());
  EXPECT_TRUE(std::filesystem::exists(shell.data_dir() / "sounds" / "success.wav"));
}

}  // namespace
