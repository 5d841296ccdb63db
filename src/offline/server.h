// One local model server (a worker): `llama-server` listening on a loopback
// port, answering only requests that carry a key made for this launch,
// started under a supervisor process of our own executable
// (worker_supervisor.h) whose standard input ties the model's life to ours.
//
//   auto server = offline::launch({}, root / "runtime", root / "speech-small", root / "projector-small");
//   if (!server) return server.error();                 // the launch's sentence
//   use((*server)->port(), (*server)->api_key());
//   server->reset();                                    // stop: close the pipe, reap the supervisor
//
// The key never appears on a command line: the supervisor and the server
// get it in their environment (API_KEY_VARIABLE, which llama-server reads
// for --api-key); /proc/<pid>/environ is readable by the same user only.
// Every descriptor made here is close-on-exec, and the supervisor gets no
// descriptor but its three standard streams, so no other child (a second
// supervisor included) holds a worker's pipe open.
//
// Dropping a Server blocks until its supervisor has killed and reaped the
// model and ended (normally well under a second): never drop one while
// holding a lock others wait on. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace offline {

// The environment variable that carries the key to the server.
inline constexpr std::string_view API_KEY_VARIABLE = "LLAMA_API_KEY";

inline constexpr std::string_view COULD_NOT_START_TEXT = "The local runtime could not start.";
inline constexpr std::string_view START_FAILED_PREFIX = "Could not start the local runtime: ";

struct LaunchOptions {
  // The program run in supervisor mode; empty: the running executable.
  // (Test programs, which are not the application, name the built one.)
  std::filesystem::path executable;
  // The port each launch gives the server; empty: free_loopback_port().
  // (Tests hand out a port they hold, to see a launch that loses its port.)
  std::function<common::Result<uint16_t>()> pick_port;
};

// What a worker was started with, so that it can be started again
// (relaunch).
struct LaunchPlan {
  LaunchOptions options;
  std::filesystem::path runtime_dir;
  std::filesystem::path model;
  std::optional<std::filesystem::path> projector;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // 32 lower-case hexadecimal digits.
  const std::string& api_key() const { return api_key_; }
  pid_t model_pid() const { return model_pid_; }
  pid_t supervisor_pid() const { return supervisor_; }
  const LaunchPlan& plan() const { return plan_; }

  // Whether the supervisor has ended, without waiting: nothing while it runs,
  // else how it ended ("exit status: 3", "signal: 9"). An error when the
  // system cannot say.
  common::Result<std::optional<std::string>> ended();

  struct Parts;
  explicit Server(Parts parts);

 private:
  uint16_t port_;
  std::string api_key_;
  pid_t model_pid_;
  pid_t supervisor_;
  LaunchPlan plan_;
  std::mutex mu_;     // guards the two below
  int stdin_fd_;      // write end of the supervisor's standard input; -1 once closed
  std::optional<std::string> ended_;  // set once the supervisor was reaped
};

struct Server::Parts {
  uint16_t port = 0;
  std::string api_key;
  pid_t model_pid = 0;
  pid_t supervisor = -1;
  int stdin_fd = -1;
  LaunchPlan plan;
};

// Starts a worker for `model` (and its audio projector) with the server in
// `runtime_dir`, and waits until the supervisor reported the model's process
// id. The errors: the underlying error's text (no loopback port, no
// executable path, the pid line unreadable), START_FAILED_PREFIX + the
// reason, or COULD_NOT_START_TEXT for an empty or malformed pid line. A
// failed launch leaves no process behind. Blocks; no network waiting.
common::Result<std::unique_ptr<Server>> launch(const LaunchOptions& options, const std::filesystem::path& runtime_dir,
                                               const std::filesystem::path& model,
                                               const std::optional<std::filesystem::path>& projector);

// The same worker again (its model, projector and options) on a port of its
// own: for a worker whose server ended during start-up, typically because
// another process took the free port it was given before it could bind it.
// Errors as launch's.
common::Result<std::unique_ptr<Server>> relaunch(const LaunchPlan& plan);

// Asks the system for a free loopback port (bind ":0", read it, close). The
// port is free when asked; another process may take it before the server
// binds it, which is why a worker that ends during start-up is relaunched.
common::Result<uint16_t> free_loopback_port();

// The server's options, in order (the key is not among them).
std::vector<std::string> server_arguments(uint16_t port, const std::filesystem::path& model,
                                          const std::optional<std::filesystem::path>& projector);

// The supervisor's line: surrounding white space trimmed, an optional "+",
// then decimal digits up to 4,294,967,295; nothing for anything else.
std::optional<uint32_t> parse_pid_line(std::string_view line);

// 16 bytes of the system's entropy as 32 lower-case hexadecimal digits;
// nothing when the entropy source fails.
std::optional<std::string> make_api_key();

// How a process ended, from its wait status: "exit status: <code>" or
// "signal: <number>".
std::string describe_exit(int wait_status);

}  // namespace offline
