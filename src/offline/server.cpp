/*
 * Starts, watches and stops a model server through a supervisor process that stands between it and
 * this one. launch packs its arguments into a plan and relaunch does the work: it picks a port,
 * makes a key, spawns the supervisor with pipes on its input and output, and reads the model's
 * process id from the first line that comes back. The resulting Server owns the supervisor's
 * process and the write end of its input, and closing that end is the signal to stop. ended and
 * the destructor share a mutex and the ended_ record, so a supervisor already reaped is not waited
 * for again.
 */
#include "offline/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <sodium.h>

#include "common/random.h"
#include "common/spawn.h"
#include "offline/catalogue.h"
#include "offline/codes.h"
#include "offline/worker_supervisor.h"

namespace offline {
namespace {

namespace fs = std::filesystem;

// The supervisor's line is read through a buffer of this size; a longer
// "line" is not a process id.
constexpr size_t kPidLineLimit = 8192;

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace

// Binding to port 0 makes the kernel choose, and getsockname then reads the choice back in network
// byte order. The socket is closed before returning so that the server can bind the same number.
common::Result<uint16_t> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Error(codes::NO_LOOPBACK_PORT, errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int err = errno;
    ::close(fd);
    return common::Error(codes::NO_LOOPBACK_PORT, errno_text(err));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// On Linux this link names the program file of the calling process, which relaunch starts again in
// supervisor mode.
common::Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return common::Error(codes::NO_EXECUTABLE_PATH, ec.message());
  return p;
}

// Reads up to the first line feed (or the end of the stream); errors are the
// read's own text.
common::Result<std::string> read_line(int fd) {
  std::string line;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error(codes::PID_LINE_UNREADABLE, errno_text(errno));
    }
    // The end of the stream yields whatever came before it. A supervisor that exits without
    // writing gives an empty string, which parse_pid_line rejects.
    if (n == 0) return line;
    line.append(buf, static_cast<size_t>(n));
    if (const size_t nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl + 1);
    // Tested after the search for a line feed, so a writer that never sends one cannot make the
    // string grow without end.
    if (line.size() > kPidLineLimit) return line;
  }
}

// Setting the descriptor to -1 makes a second call harmless; otherwise it could close an unrelated
// file that had since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Takes over the descriptor and the duty to reap the supervisor, so parts must not be used to
// close or wait for them afterwards.
Server::Server(Parts parts)
    : port_(parts.port),
      api_key_(std::move(parts.api_key)),
      model_pid_(parts.model_pid),
      supervisor_(parts.supervisor),
      plan_(std::move(parts.plan)),
      stdin_fd_(parts.stdin_fd) {}

Server::~Server() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stdin_fd_ >= 0) {
    // The supervisor sees the end of its input, kills the model and exits 0.
    close_fd(stdin_fd_);
  } else if (!ended_) {
    ::kill(supervisor_, SIGKILL);
  }
  // Once ended has reaped the supervisor, its process id may belong to another process, so it must
  // be neither signalled nor waited for.
  if (!ended_) {
    while (::waitpid(supervisor_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Overwrites the key before its memory is released. References obtained from api_key() end with
  // the object.
  sodium_memzero(api_key_.data(), api_key_.size());
}

// WNOHANG makes waitpid return 0 while the supervisor runs. The call that finds it ended also
// reaps it, and a process can be reaped only once, so the description is kept for later calls and
// for the destructor.
common::Result<std::optional<std::string>> Server::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_) return ended_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(supervisor_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return common::Error(codes::EXIT_QUERY_FAILED, errno_text(errno));
  if (r == 0) return std::optional<std::string>();
  ended_ = describe_exit(status);
  return ended_;
}

// With --parallel 1 a single slot gets the whole 8,192-token context. The option and its value are
// separate words, because no shell splits them later.
std::vector<std::string> server_arguments(uint16_t port, const fs::path& model,
                                          const std::optional<fs::path>& projector) {
  std::vector<std::string> args = {"--offline",    "--no-webui",  "--cache-ram",  "0",
                                   "--host",       "127.0.0.1",   "--port",       std::to_string(port),
                                   "--ctx-size",   "8192",        "--parallel",   "1",
                                   "--poll",       "0",           "--poll-batch", "0",
                                   "--jinja",      "--chat-template-kwargs",      R"({"enable_thinking":false})",
                                   "--model",      model.string()};
  if (projector) {
    args.push_back("--mmproj");
    args.push_back(projector->string());
  }
  return args;
}

std::optional<uint32_t> parse_pid_line(std::string_view line) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  // One sign is dropped at most: " +4711\n" gives 4711, while "++5" still starts with a sign and
  // is refused below.
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty() || line.front() < '0' || line.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  // Refuses trailing characters, as in "12a", and values beyond 32 bits, such as 4294967296.
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

std::optional<std::string> make_api_key() {
  auto bytes = common::random_bytes(16);
  if (!bytes) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Each byte gives two digits, high half first: 0x3f becomes "3f".
  for (unsigned char b : *bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

// On Linux a wait status of 768 is an exit with code 3, and 9 is death by signal 9.
std::string describe_exit(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
  return "wait status: " + std::to_string(wait_status);
}

common::Result<std::unique_ptr<Server>> launch(const LaunchOptions& options, const fs::path& runtime_dir,
                                               const fs::path& model, const std::optional<fs::path>& projector) {
  return relaunch(LaunchPlan{options, runtime_dir, model, projector});
}

// Also serves first launches. plan is read until it is copied into the new Server, so a caller
// passing another Server's plan() must keep that Server alive until this returns.
common::Result<std::unique_ptr<Server>> relaunch(const LaunchPlan& plan) {
  const LaunchOptions& options = plan.options;
  const fs::path& runtime_dir = plan.runtime_dir;
  const fs::path& model = plan.model;
  const std::optional<fs::path>& projector = plan.projector;
  auto port = options.pick_port ? options.pick_port() : free_loopback_port();
  if (!port) return port.error();
  auto key = make_api_key();
  if (!key) return common::Error(codes::NO_KEY, "The system's random source failed.");
  const fs::path program = runtime_dir / std::string(SERVER_PROGRAM);
  fs::path executable = options.executable;
  if (executable.empty()) {
    auto self = running_executable();
    if (!self) return self.error();
    executable = std::move(*self);
  }

  std::vector<std::string> words = {executable.string(), std::string(worker_supervisor::SUPERVISOR_FLAG),
                                    program.string()};
  for (auto& a : server_arguments(*port, model, projector)) words.push_back(std::move(a));
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go away before the spawn.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // If the second pipe fails, the first is already open; if the first fails, both ends are still
  // -1 and close_fd skips them.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    close_fd(in[0]);
    close_fd(in[1]);
    return common::Error(codes::START_FAILED, std::string(START_FAILED_PREFIX) + errno_text(err));
  }

  // The child's standard streams are dup2'd copies (dup2 clears
  // close-on-exec on them); everything else it might have inherited is
  // closed, whatever another thread opened without the flag.
  posix_spawn_file_actions_t actions;
  // Each step runs only if the ones before it succeeded, so rc holds the first failure. The
  // actions run in the child in this order: closing from 3 upwards before the two dup2 steps would
  // take away the pipe ends they copy.
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, runtime_dir.c_str());
  std::string key_entry = std::string(API_KEY_VARIABLE) + "=" + *key;
  pid_t supervisor = -1;
  if (rc == 0) {
    rc = common::spawn_with_fresh_signals(&supervisor, executable.c_str(), false, &actions, argv.data(), {key_entry});
  }
  posix_spawn_file_actions_destroy(&actions);
  sodium_memzero(key_entry.data(), key_entry.size());
  // The parent must give up its copy of the output's write end, or read_line would never see the
  // end of the stream if the supervisor died silently.
  close_fd(in[0]);
  close_fd(out[1]);
  if (rc != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    return common::Error(codes::START_FAILED, std::string(START_FAILED_PREFIX) + errno_text(rc));
  }

  // From here a process is running, so both ways out hand parts to a Server, whose destructor
  // stops and reaps it.
  Server::Parts parts;
  parts.port = *port;
  parts.api_key = std::move(*key);
  parts.supervisor = supervisor;
  parts.stdin_fd = in[1];
  parts.plan = plan;
  auto line = read_line(out[0]);
  close_fd(out[0]);
  const auto pid = line ? parse_pid_line(*line) : std::nullopt;
  if (!pid) {
    Server half_built(std::move(parts));  // closes the supervisor's input and waits for it
    // A failed read reports its own error; a line that was read but holds no process id gets the
    // general sentence.
    if (!line) return line.error();
    return common::Error(codes::COULD_NOT_START, std::string(COULD_NOT_START_TEXT));
  }
  // This is the model's process id as reported by the supervisor. The supervisor's own came from
  // the spawn, and that is the child this process waits for.
  parts.model_pid = static_cast<pid_t>(*pid);
  return std::make_unique<Server>(std::move(parts));
}

}  // namespace offline
