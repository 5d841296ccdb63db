// Supervisor mode: the same executable, started as
//
//   sorvane --sorvane-model-supervisor <model executable> [model args...]
//
// The model executable must be the engine's own server program,
// <engine root>/runtime/llama-server (engine_root(), catalogue.h), named by
// any path that resolves to it; it is run by that resolved path and never
// looked up in PATH. Anything else ends the supervisor with code 1 before it
// starts anything: a process that can start our executable cannot make it
// start a program of its choosing.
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

#include <filesystem>
#include <optional>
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
// executable first), `root` the engine root whose server it may run. Returns
// the exit code. It takes over the process: it ignores SIGPIPE, reads
// standard input on a thread it leaves running, and writes to standard
// output, so only a process about to exit may call it.
int supervise(const std::vector<std::string>& args, const std::filesystem::path& root);

// The resolved path of `requested` when it is <root>/runtime/llama-server
// (both resolved, symbolic links followed); nothing otherwise or when either
// does not exist.
std::optional<std::string> allowed_program(const std::string& requested, const std::filesystem::path& root);

}  // namespace offline::worker_supervisor
