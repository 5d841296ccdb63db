// The on-device engine's IPC command bodies (rows in shell/command_table.cpp).
// The engine (packs, downloads, local servers) comes with its own subsystem;
// until then these answer "<name> is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace offline::commands {

shell::ipc::Answer offline_status(const shell::ipc::Call& call);          // -> Status
shell::ipc::Answer offline_initialize(const shell::ipc::Call& call);      // async -> null
shell::ipc::Answer offline_start(const shell::ipc::Call& call);           // async {pack, download, forMeetings?} -> null
shell::ipc::Answer offline_stop(const shell::ipc::Call& call);            // async -> null
shell::ipc::Answer offline_set_keep_ready(const shell::ipc::Call& call);  // async {enabled} -> null
shell::ipc::Answer offline_remove_pack(const shell::ipc::Call& call);     // async {pack} -> null
shell::ipc::Answer offline_remove(const shell::ipc::Call& call);          // async -> null
shell::ipc::Answer offline_show_notice(const shell::ipc::Call& call);     // {message} -> null

}  // namespace offline::commands
