/*
 * Keeps at most one name watcher for the stored recording and routes what that watcher reports.
 * Starting one wires callbacks that time each sighting, append it to the recording's shared list
 * and emit status events. The recording, the watcher and its last status change together under
 * mu_. A stop moves the watcher out under that lock and destroys it after unlocking, because the
 * destruction joins the watcher's thread.
 */
#include "recorder/screen_hints.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/settings.h"
#include "recorder/meeting_hints/meeting_window.h"

namespace recorder {

// Has its own lock so that the status callback never needs mu_. Both the callback and the
// ScreenHints object hold it by shared_ptr, so it lives as long as either does.
struct ScreenHints::Watched {
  std::mutex mu;  // guards app
  std::optional<meeting_hints::MeetingApp> app;
};

namespace {

// One written tick of the recording's levels.
constexpr double TICK_SECONDS = 0.1;

void emit_status(host::App& app, const std::string& meeting_id, std::string_view state,
                 std::optional<meeting_hints::MeetingApp> watched) {
  nlohmann::ordered_json payload;
  payload["app"] = watched ? nlohmann::ordered_json(std::string(meeting_hints::display_name(*watched))) : nullptr;
  payload["meetingId"] = meeting_id;
  payload["state"] = std::string(state);
  app.emit(HINTS_EVENT, payload);
}

}  // namespace

ScreenHints::ScreenHints(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {}

ScreenHints::~ScreenHints() { recording_stopped(); }

bool ScreenHints::enabled_in_settings() { return host::stored_bool(SCREEN_HINTS_SETTING, false); }

void ScreenHints::recording_started(host::App& app, HintsRecording recording) {
  recording_stopped();
  const bool start = recording.microphone && enabled_in_settings();
  std::lock_guard lock(mu_);
  // Stored even when no watcher starts, so that set_enabled can still start one during this
  // recording.
  recording_ = std::move(recording);
  if (start) start_locked(app);
}

void ScreenHints::recording_stopped() {
  std::unique_ptr<meeting_hints::Hints> stopping;
  {
    std::lock_guard lock(mu_);
    recording_.reset();
    stopping = std::move(hints_);
    watched_.reset();
  }
  stopping.reset();  // joins, outside the lock
}

void ScreenHints::set_enabled(host::App& app, bool enabled) {
  std::unique_ptr<meeting_hints::Hints> stopping;
  {
    std::lock_guard lock(mu_);
    if (!recording_) return;
    if (enabled) {
      // Enabling twice keeps the running watcher and its last status.
      if (!hints_) start_locked(app);
      return;
    }
    stopping = std::move(hints_);
    watched_.reset();
  }
  stopping.reset();
}

void ScreenHints::start_locked(host::App& app) {
  // The caller holds mu_ and has set recording_; the reference stays valid only under that lock.
  const HintsRecording& rec = *recording_;
  std::string why_not;
  if (!desktop_->window_list().supported(&why_not)) {
    common::write_err_line("[ScreenHints] Names can't be read off meeting windows here: " + why_not);
    emit_status(app, rec.meeting_id, "unsupported", std::nullopt);
    return;
  }
  auto watched = std::make_shared<Watched>();
  meeting_hints::Callbacks callbacks;
  if (rec.recording_time) {
    callbacks.clock = rec.recording_time;
  } else if (rec.levels) {
    // Without a given clock, time is the tick count: 125 ticks read as 12.5 s. The captured
    // shared_ptr keeps the levels alive for the watcher.
    callbacks.clock = [levels = rec.levels] {
      std::lock_guard lock(levels->mu);
      return static_cast<double>(levels->ticks.size()) * TICK_SECONDS;
    };
  } else {
    callbacks.clock = [] { return 0.0; };
  }
  callbacks.on_sighting = [sightings = rec.sightings](const meeting_hints::Sighting& s) {
    if (sightings) add_sighting(*sightings, s);
  };
  // The App is captured as a bare pointer, so the watcher must be joined before the App goes. The
  // status lock is released before the event is emitted, so listeners never run under it.
  callbacks.on_status = [app = &app, meeting_id = rec.meeting_id, watched](const meeting_hints::HintsStatus& s) {
    {
      std::lock_guard lock(watched->mu);
      watched->app = s.app;
    }
    emit_status(*app, meeting_id, meeting_hints::state_word(s.state), s.app);
  };
  callbacks.log = [](const std::string& line) { common::write_err_line(line); };
  watched_ = watched;
  hints_ = meeting_hints::Hints::start(desktop_, std::move(callbacks));
}

std::optional<std::string> ScreenHints::visible_app() {
  {
    std::lock_guard lock(mu_);
    if (watched_) {
      // Lock order is mu_, then the status lock; the callback takes only the second, so the two
      // cannot deadlock.
      std::lock_guard watched_lock(watched_->mu);
      if (watched_->app) return std::string(meeting_hints::display_name(*watched_->app));
    }
  }
  // Reached when no watcher has reported an application; mu_ is already released, so the window
  // search holds up no start or stop.
  if (!desktop_->window_list().supported()) return std::nullopt;
  const auto window = meeting_hints::find_meeting_window(desktop_->window_list());
  if (!window) return std::nullopt;
  return std::string(meeting_hints::display_name(window->app));
}

bool ScreenHints::watching() const {
  std::lock_guard lock(mu_);
  return hints_ != nullptr;
}

void watch_recording(host::App& app, HintsRecording recording) {
  if (auto hints = app.state<ScreenHints>()) hints->recording_started(app, std::move(recording));
}

void stop_watching(host::App& app) {
  if (auto hints = app.state<ScreenHints>()) hints->recording_stopped();
}

void add_sighting(Sightings& sightings, const meeting_hints::Sighting& sighting) {
  std::lock_guard lock(sightings.mu);
  sightings.list.push_back(sighting);
}

std::vector<meeting_hints::Sighting> sightings_of(Sightings& sightings) {
  std::lock_guard lock(sightings.mu);
  return sightings.list;
}

}  // namespace recorder
