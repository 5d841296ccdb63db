#include "offline/worker_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/spawn.h"
#include "offline/catalogue.h"

namespace offline::worker_supervisor {
namespace {

// Where the kernel gives no process descriptor for the model, how long the
// main loop waits on the lifetime channel between two checks of the model: a
// model that ends by itself is then noticed at most this late.
constexpr int kModelPollIntervalMs = 100;
constexpr size_t kStdinReadBytes = 256;

// The model gets /dev/null for its three standard streams and no other
// descriptor, whatever the application let this process inherit. Its signal
// state is reset: SIGPIPE is ignored here (see supervise) and a blocked mask
// may come from the application's spawning thread; neither belongs to the
// model. Answers the model's pid, or -1 when it could not be started
// (posix_spawn reports a failed exec as its result). `program` is the
// resolved path that is run (never searched for); args[0] is passed as given.
pid_t start_model(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (rc == 0) rc = common::spawn_with_fresh_signals(&pid, program.c_str(), false, &actions, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// "model-lifetime": owns the sending end of the channel. The application
// never writes to our standard input; only its end matters, which comes when
// the application closes the pipe or dies. The thread is detached and may
// still block in read when the process exits; _exit ends it.
bool start_lifetime_watcher(int send_fd) {
  try {
    std::thread watcher([send_fd] {
      char buf[kStdinReadBytes];
      for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      const char message = 1;
      (void)!::write(send_fd, &message, 1);  // closing alone also wakes the main loop
      ::close(send_fd);
    });
    // Named here rather than by the thread itself, so the name is set before
    // the pid line goes out and anyone looking at the process sees it.
    pthread_setname_np(watcher.native_handle(), "model-lifetime");
    watcher.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// write(2), not stdio: the line must have left the process before the
// launcher's read can time out, and a failure must be seen here.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

struct LoopEnd {
  int exit_code;
  bool model_reaped;
};

// Waits for whichever comes first: the model's end or the lifetime channel's
// word. The model's process descriptor becomes readable the moment it ends,
// so the wait needs no timeout; without one (an old kernel) the model is
// looked at between bounded waits on the channel.
LoopEnd watch_model(pid_t model, int channel_fd) {
  const common::ProcessEndFd model_end(model);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(model, &status, WNOHANG);
    if (r == model) return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, true};
    if (r < 0) {
      if (errno == EINTR) continue;
      return {1, false};
    }
    pollfd p[2] = {{channel_fd, POLLIN, 0}, {model_end.fd(), POLLIN, 0}};
    const int n = model_end.fd() >= 0 ? ::poll(p, 2, -1) : ::poll(p, 1, kModelPollIntervalMs);
    if (n < 0 && errno != EINTR) return {1, false};
    if (n > 0 && p[0].revents != 0) return {0, false};  // a message or the sending end closed
    // Otherwise the model ended, the wait ran out or a signal came: waitpid says which.
  }
}

// A reaped model's pid may already name another process, so it is not
// signalled again.
void stop_model(pid_t model, bool reaped) {
  if (reaped) return;
  ::kill(model, SIGKILL);  // fails harmlessly when the model already ended
  while (::waitpid(model, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> resolved(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::optional<std::string> allowed_program(const std::string& requested, const std::filesystem::path& root) {
  const auto canonical = resolved(root / std::string(RUNTIME_FOLDER) / std::string(SERVER_PROGRAM));
  if (!canonical || resolved(requested) != canonical) return std::nullopt;
  return canonical;
}

int supervise(const std::vector<std::string>& args, const std::filesystem::path& root) {
  if (args.empty()) return 1;  // missing model executable; nothing is printed
  // Only the engine's own server program runs here, whatever the caller named.
  const auto program = allowed_program(args[0], root);
  if (!program) return 1;
  // A launcher that stopped reading must not kill us before the model is
  // killed: the pid write then simply fails.
  ::signal(SIGPIPE, SIG_IGN);

  const pid_t model = start_model(*program, args);
  if (model < 0) return 1;

  int channel[2] = {-1, -1};
  const bool watching =
      ::pipe2(channel, O_CLOEXEC) == 0 && start_lifetime_watcher(channel[1]);
  const bool reported = write_all(STDOUT_FILENO, std::to_string(model) + "\n");

  LoopEnd end{1, false};
  if (watching && reported) end = watch_model(model, channel[0]);
  stop_model(model, end.model_reaped);
  return end.exit_code;
}

void run_if_requested(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != SUPERVISOR_FLAG) return;
  const std::vector<std::string> args(argv + 2, argv + argc);
  const auto root = engine_root();
  // _exit: the watcher thread may still be blocked in read, and nothing of the
  // application was set up that would need destructors or stdio flushing.
  ::_exit(root ? supervise(args, *root) : 1);
}

}  // namespace offline::worker_supervisor
