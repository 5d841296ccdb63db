// The screen-name watcher: while a meeting is recorded (and only when the
// user has turned it on), a thread named "meeting-hints" watches the window
// of the running meeting application, reads the name under the tile it
// highlights as speaking, and hands every reading on, stamped with the
// recording time.
//
//   auto hints = meeting_hints::Hints::start(app.desktop_handle(), {
//       .clock = [&] { return recording_seconds(); },
//       .on_sighting = [&](const meeting_hints::Sighting& s) { sightings.append(s); },
//       .on_status = [&](const meeting_hints::HintsStatus& s) { emit(s); },
//       .log = [](const std::string& line) { common::write_err_line(line); }});
//   hints.reset();                                   // stops and joins the thread
//
// The loop, on the desktop's clock (its timers wake the thread; a test moves
// a manual clock): find the meeting window (meeting_window.h); none: report
// "looking" (once) and look again after 5 s. A window: open its capture
// (failing: "[ScreenHints] Couldn't watch {app}: {why}", again after 5 s),
// log "[ScreenHints] Watching {app}" and tick until the window goes, then log
// "[ScreenHints] Stopped watching {app}" and look again. Each window's watch
// starts with nothing learned and nothing cached.
//
// One tick: the state is "learned" when every name read (the user's own
// aside) was read at least 3 times and none came new for 120 s, else
// "learning"; a change of state or application is reported. The tick waits
// 1 s while learning, 2.5 s once learned. Every 15 s the window is looked up
// again: gone or replaced, the watch ends. Then the newest frame (none: the
// tick ends), its highlighted tiles (highlights.h), and for the first two: the
// name in the bottom 28 % of the tile (name_reading.h, names.h), read again
// only when the tile's last reading (by tile_key) is 30 s old. A name not
// marked as the user's own and read for the first time logs "[ScreenHints]
// Learned a name ({n} so far)"; every name is handed to on_sighting. Every 60 s
// a "[ScreenHints]" statistics line gives the cost (track.h).
//
// Nothing read off the screen is logged: not a title, not a name, only
// applications and counts. Stopping ends a wait at once and skips the rest of
// that tick, so no window is read after the user turned the reading off; the
// join waits at most for the step under way (a window search, or reading two
// tiles). The text recogniser's model is loaded at the watch's first reading
// and let go when the watch ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop.h"
#include "recorder/meeting_hints/meeting_app.h"
#include "recorder/meeting_hints/sighting.h"

namespace meeting_hints {

enum class HintsState { Looking, Learning, Learned };
// "looking", "learning", "learned".
std::string_view state_word(HintsState state);

struct HintsStatus {
  HintsState state = HintsState::Looking;
  std::optional<MeetingApp> app;  // nothing exactly while looking
  bool operator==(const HintsStatus&) const = default;
};

// Called on the watcher's thread.
struct Callbacks {
  std::function<double()> clock;  // seconds of recording time
  std::function<void(const Sighting&)> on_sighting;
  std::function<void(const HintsStatus&)> on_status;
  std::function<void(const std::string&)> log;  // one line, without its end
};

class Stop;

// One running watcher. Destroying it stops and joins the thread.
class Hints {
 public:
  // Starts the thread on `desktop` (its window list, capture, text
  // recognition and clock). When no thread can be started the handle exists
  // and nothing watches.
  static std::unique_ptr<Hints> start(std::shared_ptr<platform::Desktop> desktop, Callbacks callbacks);
  ~Hints();
  Hints(const Hints&) = delete;
  Hints& operator=(const Hints&) = delete;

 private:
  Hints() = default;
  friend struct HintsTesting;
  std::shared_ptr<Stop> stop_;
  std::thread thread_;
};

}  // namespace meeting_hints
