// The import subsystem's IPC command bodies (rows in
// shell/command_table.cpp). They come with the import subsystem; until then
// they answer "<name> is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace import::commands {

shell::ipc::Answer import_audio_start(const shell::ipc::Call& call);   // {path, mode} -> meeting id
shell::ipc::Answer import_link_start(const shell::ipc::Call& call);    // {url, mode} -> meeting id
shell::ipc::Answer import_audio_cancel(const shell::ipc::Call& call);  // {meetingId} -> null

}  // namespace import::commands
