// The import area's IPC command bodies (its rows: commands::rows).
//
// The two starts are deferred: each runs on the blocking pool in the turn of
// recording and import starts (import/import_state.h), so the main thread
// never waits for a probe and no second start interleaves with the first.
// A file's start makes the common checks and the one-import check, opens
// the file, creates the meeting and its "audio.wav" and starts the local or
// cloud job (import/jobs.h); a record whose start then fails is removed
// again. The link download comes with the link jobs; until then a link's
// start that passes its checks answers "<name> is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace import::commands {

void import_audio_start(ipc::Call call, ipc::Reply reply);  // {path, mode} -> meeting id
void import_link_start(ipc::Call call, ipc::Reply reply);   // {url, mode} -> meeting id
ipc::Answer import_audio_cancel(const ipc::Call& call);     // {meetingId} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace import::commands
