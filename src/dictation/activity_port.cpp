#include "dictation/activity_port.h"

#include "dictation/dictation_state.h"
#include "host/app.h"

namespace dictation {

bool in_progress(host::App& app) {
  auto d = app.state<DictationState>();
  if (!d) return false;
  return d->session.is_recording_active() || d->session.delivery_pending_session() != 0;
}

}  // namespace dictation
