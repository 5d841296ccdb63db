/*
 * Copies the page's view of the placement under its lock, with docking always possible.
 */
#include "recorder/recorder_state.h"

namespace recorder {

Layout RecorderState::layout() {
  return with_placement([](const Placement& p) {
    return Layout{.docked = p.docked, .can_dock = true, .notch_width = p.notch_width, .bar_height = p.bar_height};
  });
}

}  // namespace recorder
