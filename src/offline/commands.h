// The on-device engine's IPC command bodies (its rows: commands::rows). offline_status and
// offline_initialize answer from the engine state (offline/engine.h); the
// commands that start, stop and remove packs run offline/lifecycle.h on the
// blocking pool, one at a time (the engine's operation lock), and answer
// null or the sentence of their failure.
#pragma once

#include <string_view>

#include "ipc/dispatcher.h"

namespace offline::commands {

ipc::OrderedAnswer offline_status(const ipc::Call& call);   // -> Status, members in their fixed order
ipc::Answer offline_initialize(const ipc::Call& call);      // async -> null
// The operations' bodies, run holding the operation lock on the blocking pool.
common::Status offline_start(const ipc::Call& call);           // {pack, download, forMeetings?} -> null
common::Status offline_stop(const ipc::Call& call);            // -> null
common::Status offline_set_keep_ready(const ipc::Call& call);  // {enabled} -> null
common::Status offline_remove_pack(const ipc::Call& call);     // {pack} -> null
common::Status offline_remove(const ipc::Call& call);          // -> null
ipc::Answer offline_show_notice(const ipc::Call& call);     // {message} -> null

// The settings key of "Start instantly".
inline constexpr std::string_view KEEP_READY_SETTING = "zoviririzKeepReady";

// The answer of offline_status, for the front end's contract.
ipc::Type status_type();

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

// The engine's status as offline_status answers it: {keepReady, dictation,
// phase, pack, installed, downloadedBytes, downloadBytes, diskBytes,
// memoryBytes, totalMemoryBytes, totalDiskBytes, benchmarkMs, error, packs:
// [{id, downloadBytes, downloaded, cachedBytes, removableBytes, eligible,
// reason}]}, members in that order.
ipc::Type status_type();

}  // namespace offline::commands
