// Supervisor mode: the same executable, started as
//
//   sorvane --sorvane-model-supervisor <model executable> [model args...]
//
// runs one local model server and ties its life to the supervisor's standard
// input. It writes the model's process id and "\n" to standard output (its
// only output); when its standard input ends (the application closed the pipe
// or died) it kills the model and exits 0; when the model ends by itself it
// exits with the model's exit code (1 after a signal). Its own failures exit 1.
//
// main() calls run_if_requested first thing, on the main thread, before any
// other start-up work; in a supervisor process nothing of the application runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace offline::worker_supervisor {

// Must be the first argument after the program path, byte for byte.
inline constexpr std::string_view SUPERVISOR_FLAG = "--sorvane-model-supervisor";

// Returns at once when argv[1] is not SUPERVISOR_FLAG. Otherwise the process
// becomes the supervisor and ends with its exit code; this never returns.
void run_if_requested(int argc, char** argv);

// The supervisor itself; `args` are the words after the flag (the model
// executable first). Returns the exit code. It takes over the process: it
// ignores SIGPIPE, reads standard input on a thread it leaves running, and
// writes to standard output, so only a process about to exit may call it.
int supervise(const std::vector<std::string>& args);

}  // namespace offline::worker_supervisor
