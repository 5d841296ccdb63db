// One reading of a participant's name off the meeting window, at a moment of
// the recording: what the screen-name watcher delivers (watcher.h) and the
// speaker naming reads (the recording's list: recorder/recorder_state.h).
#pragma once

#include <string>

namespace meeting_hints {

struct Sighting {
  std::string name;      // as read
  double at = 0;         // seconds of recording time
  bool is_self = false;  // the application marked the name as the user's own ("(you)", "(me)")
  bool operator==(const Sighting&) const = default;
};

}  // namespace meeting_hints
