// Pausing music while dictating ("muteMusic"). Pausing comes with the
// recording session; until then no player is ever paused, so there is never
// one to resume.
#pragma once

#include <atomic>
#include <cstddef>

namespace dictation {

class MusicPause {
 public:
  // Under the paused-player lock: forgets which player dictation paused and,
  // when one was paused, logs it and resumes it. Called when "muteMusic" is
  // switched off. Any thread.
  void clear_and_resume();

  // How often the call above was made (tests).
  size_t resume_requests() const { return resume_requests_.load(); }

 private:
  std::atomic<size_t> resume_requests_{0};
};

}  // namespace dictation
