// The meeting_sync area's state: one per App, registered by the area's module
// record (meeting_sync/module.cpp) and reached with
// app.state<meeting_sync::MeetingSyncState>().
//
//   app.state<meeting_sync::MeetingSyncState>()->sync.soon(meeting_sync::app_env(app));
//   auto here = meeting_sync::device(app);   // through `device`
//
// Constructing it starts nothing; the area's exit stops its passes.
#pragma once

#include "meeting_sync/meeting_sync.h"

namespace meeting_sync {

struct MeetingSyncState {
  explicit MeetingSyncState(Options sync_options = {}) : sync(std::move(sync_options)) {}

  // This computer's identity, made by its first reader.
  DeviceIdentity device;
  // The library's sync passes.
  Passes sync;
};

}  // namespace meeting_sync
