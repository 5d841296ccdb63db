#include "dictation/music_player.h"

namespace dictation {

void MusicPause::clear_and_resume() {
  // No player is paused before the session pauses one: nothing to resume.
  resume_requests_.fetch_add(1);
}

}  // namespace dictation
