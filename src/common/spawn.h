// Starting a child process with the signal state of a fresh process.
//
//   pid_t pid;
//   if (int rc = common::spawn_with_fresh_signals(&pid, "/usr/bin/xdg-open", false, &actions, argv); rc != 0) ...
//
// The program blocks SIGINT and SIGTERM in every thread (one thread takes
// them) and ignores SIGPIPE; both would pass through exec, and a child with
// SIGTERM blocked could never be asked to quit. Any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace common {

// posix_spawn (posix_spawnp when `search_path`) with no signal blocked and
// SIGPIPE back at its default. `actions` may be null. Answers 0, or the error
// number (a failed exec included).
int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[]);

}  // namespace common
