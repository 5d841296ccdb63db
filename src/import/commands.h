// The import subsystem's IPC command bodies (its rows: commands::rows). They come with the import subsystem; until then
// they answer "<name> is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace import::commands {

ipc::Answer import_audio_start(const ipc::Call& call);   // {path, mode} -> meeting id
ipc::Answer import_link_start(const ipc::Call& call);    // {url, mode} -> meeting id
ipc::Answer import_audio_cancel(const ipc::Call& call);  // {meetingId} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace import::commands
