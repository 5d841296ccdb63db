// The on-device engine's IPC command bodies (its rows: commands::rows).
// The engine (packs, downloads, local servers) comes with its own subsystem;
// until then these answer "<name> is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace offline::commands {

ipc::Answer offline_status(const ipc::Call& call);          // -> Status
ipc::Answer offline_initialize(const ipc::Call& call);      // async -> null
ipc::Answer offline_start(const ipc::Call& call);           // async {pack, download, forMeetings?} -> null
ipc::Answer offline_stop(const ipc::Call& call);            // async -> null
ipc::Answer offline_set_keep_ready(const ipc::Call& call);  // async {enabled} -> null
ipc::Answer offline_remove_pack(const ipc::Call& call);     // async {pack} -> null
ipc::Answer offline_remove(const ipc::Call& call);          // async -> null
ipc::Answer offline_show_notice(const ipc::Call& call);     // {message} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace offline::commands
