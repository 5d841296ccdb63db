// Pausing music while dictating ("muteMusic"). Pausing comes with the
// recording session; until then no player is ever paused, so there is never
// one to resume.
#pragma once

#include <cstddef>

namespace dictation {

// Under the paused-player lock: forgets which player dictation paused and,
// when one was paused, logs it and resumes it. Called when "muteMusic" is
// switched off. Any thread.
void clear_mute_music_pause_state_and_resume();

// How often the call above was made (tests).
size_t music_resume_requests();

}  // namespace dictation
