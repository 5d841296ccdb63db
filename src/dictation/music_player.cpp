#include "dictation/music_player.h"

#include <atomic>

namespace dictation {
namespace {
std::atomic<size_t> RESUME_REQUESTS{0};  // written by the setting-changed hook, read by tests
}

void clear_mute_music_pause_state_and_resume() {
  // No player is paused before the session pauses one: nothing to resume.
  RESUME_REQUESTS.fetch_add(1);
}

size_t music_resume_requests() { return RESUME_REQUESTS.load(); }

}  // namespace dictation
