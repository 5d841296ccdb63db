// For tests that step the recording's watcher on a manual clock
// (meeting_hints/watcher_testing.h).
#pragma once

#include "recorder/meeting_hints/watcher_testing.h"
#include "recorder/screen_hints.h"

namespace recorder {

struct ScreenHintsTesting {
  // Whether a watcher runs and waits on the clock now.
  static bool waiting(const ScreenHints& hints) {
    std::lock_guard lock(hints.mu_);
    return hints.hints_ && meeting_hints::HintsTesting::waiting(*hints.hints_);
  }
};

}  // namespace recorder
