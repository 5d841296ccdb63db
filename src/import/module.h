// The import area as the shell composes it (ipc/module.h): its state
// (import/import_state.h), its commands, the events of an import's progress
// and end, which a finishing meeting recording raises too, and its codes.
#pragma once

#include "ipc/module.h"

namespace import {

ipc::Module module();

// "import-progress" {meetingId, phase, doneSeconds, durationSeconds, paused}
// and "import-finished" {meetingId, outcome}, members in that order.
inline constexpr const char* PROGRESS_EVENT = "import-progress";
inline constexpr const char* FINISHED_EVENT = "import-finished";

}  // namespace import
