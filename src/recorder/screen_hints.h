// Name hints from the meeting window, for the recording under way: the
// recorder's side of the screen-name watcher (meeting_hints/watcher.h). One
// state object of the App (registered by the recorder's module); it holds the
// recording a watcher may serve and that watcher.
//
// What the recorder does with it (recording.cpp):
//
//   recorder::watch_recording(app, {.meeting_id = id, .sightings = sightings, .levels = levels,
//                                   .microphone = microphone});  // once the slot holds the recording
//   ...
//   recorder::stop_watching(app);   // at its stop (the program's exit stops it too) and its release
//
// The watcher stamps each name with the recording time (the recording's
// written ticks) and adds it to the recording's sightings (Active::sightings),
// the list the speaker rules read (recorder/speakers.h: SpeakerEvidence). Tests hand a HintsRecording to
// recording_started themselves.
//
// A recording that records the microphone gets a watcher when the setting
// "meetingScreenHints" is the boolean true (opt-in: off unless the user turned
// it on). `meeting_screen_hints_set` stores the setting and then calls
// set_enabled: on during a recording starts its watcher unless one runs (no
// microphone condition then), off stops and joins it. The watcher reports
// with the event "meeting-hints" {app, meetingId, state}: state "looking"
// (app null), "learning" or "learned" (app "Zoom", "Google Meet", "Teams" or
// "Webex"); where this desktop cannot show the program other applications'
// windows (Wayland, no X display) no watcher starts: the event says
// "unsupported" (app null) and one "[ScreenHints]" line why. Sightings go to
// the recording's list; the "[ScreenHints]" lines to standard error (counts
// and application names only, nothing read off the screen).
//
// Thread-safe. A watcher starts under the object's lock (the thread is only
// spawned there) and is joined outside it. The App's exit stops it too (the
// recorder's run_event), before the App goes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "platform/desktop.h"
#include "recorder/meeting_hints/watcher.h"
#include "recorder/recorder_state.h"

namespace recorder {

inline constexpr const char* HINTS_EVENT = "meeting-hints";
inline constexpr std::string_view SCREEN_HINTS_SETTING = "meetingScreenHints";

// What a recording hands its watcher.
struct HintsRecording {
  std::string meeting_id;
  // Seconds of recorded audio (a pause does not advance it): the time a name
  // was read is stamped with it.
  std::function<double()> recording_time;
  std::shared_ptr<Sightings> sightings;
  // Recorded audio's length is its written ticks (recorder_state.h: Levels):
  // the recording time read off them where recording_time is not given.
  std::shared_ptr<Levels> levels;
  // Whether the microphone is recorded: without it a recording starts no
  // watcher by itself (the user's own switch still starts one).
  bool microphone = true;
};

class ScreenHints {
 public:
  explicit ScreenHints(std::shared_ptr<platform::Desktop> desktop);
  ~ScreenHints();
  ScreenHints(const ScreenHints&) = delete;
  ScreenHints& operator=(const ScreenHints&) = delete;

  // Whether "meetingScreenHints" in "settings.json" is the boolean true.
  static bool enabled_in_settings();

  // A recording started; a watcher of an earlier one is stopped first.
  void recording_started(host::App& app, HintsRecording recording);
  // The recording ends: its watcher is stopped and joined; nothing further
  // reaches its sightings or raises "meeting-hints".
  void recording_stopped();
  // The switch changed (meeting_screen_hints_set): starts or stops the
  // watcher of the recording under way; nothing without one.
  void set_enabled(host::App& app, bool enabled);

  // The display name of the meeting application a watcher is on; else of the
  // one whose window shows now (meeting_hints::find_meeting_window); nothing
  // where no window shows or windows cannot be read.
  std::optional<std::string> visible_app();
  // Whether a watcher serves the recording.
  bool watching() const;

 private:
  friend struct ScreenHintsTesting;
  struct Watched;  // the last status a watcher reported, shared with its thread
  void start_locked(host::App& app);

  const std::shared_ptr<platform::Desktop> desktop_;
  mutable std::mutex mu_;  // guards everything below
  std::optional<HintsRecording> recording_;
  std::unique_ptr<meeting_hints::Hints> hints_;
  std::shared_ptr<Watched> watched_;
};

// The recording under way hands its watcher its id, levels and sightings
// (recording.cpp, once its slot holds it): the watcher starts when the switch
// is on and the microphone is recorded. Nothing without the state object.
void watch_recording(host::App& app, HintsRecording recording);
// The recording stops: its watcher is stopped and joined.
void stop_watching(host::App& app);

// A sighting in the recording's list; any thread.
void add_sighting(Sightings& sightings, const meeting_hints::Sighting& sighting);
std::vector<meeting_hints::Sighting> sightings_of(Sightings& sightings);

}  // namespace recorder
