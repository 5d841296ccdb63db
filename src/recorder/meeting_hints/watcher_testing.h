// For tests that step a watcher (watcher.h) on a manual clock: move the clock
// only while the thread waits on it.
//
//   ASSERT_TRUE(testkit::eventually([&] { return meeting_hints::HintsTesting::waiting(*hints); }));
//   clock->advance(1s);
#pragma once

#include "recorder/meeting_hints/watcher.h"

namespace meeting_hints {

struct HintsTesting {
  // Whether the thread is blocked on the clock (between ticks, or in a pause)
  // and no timer has woken it yet.
  static bool waiting(const Hints& hints);
  // Whether a thread runs.
  static bool running(const Hints& hints) { return hints.thread_.joinable(); }
};

}  // namespace meeting_hints
