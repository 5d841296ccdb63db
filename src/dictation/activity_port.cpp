/*
 * Each question looks up the app's DictationState and passes to its session; a missing state reads
 * as false. ActivityWatch keeps the state found at construction, so the session is still there
 * when the destructor hands back the id it issued.
 */
#include "dictation/activity_port.h"

#include "dictation/dictation_state.h"
#include "host/app.h"

namespace dictation {

bool dictating(host::App& app) {
  auto d = app.state<DictationState>();
  return d && d->session.dictating();
}

bool capturing(host::App& app) {
  auto d = app.state<DictationState>();
  return d && d->session.is_recording_active();
}

bool delivery_pending(host::App& app) {
  auto d = app.state<DictationState>();
  return d && d->session.delivery_pending_session() != 0;
}

bool in_progress(host::App& app) { return capturing(app) || delivery_pending(app); }

ActivityWatch::ActivityWatch(host::App& app, std::function<void()> on_change) : state_(app.state<DictationState>()) {
  if (state_) id_ = state_->session.watch_activity(std::move(on_change));
}

ActivityWatch::~ActivityWatch() {
  if (state_) state_->session.unwatch_activity(id_);
}

}  // namespace dictation
