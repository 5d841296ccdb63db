/*
 * Starts a trial run of the sandbox program in the constructor and settles its outcome in done,
 * leaving the caller free in between. The child's standard error arrives through a pipe, which
 * done reads to its end before it reaps the child. A negative pid_ means there is nothing left to
 * wait for and refusal_ holds the answer, which is how repeated calls and the destructor return at
 * once.
 */
#include "host/sandbox_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/spawn.h"

namespace host {

SandboxProbe::SandboxProbe(const std::string& program) {
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray write end would
  // hold back the end of file that done waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    refusal_ = std::string("bubblewrap did not run: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // Nothing else of the program's (its sockets, other threads' pipes) goes with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string name = program;
  char ro_bind[] = "--ro-bind", root[] = "/", root_again[] = "/", unshare[] = "--unshare-all",
       die[] = "--die-with-parent", command[] = "true";
  char* argv[] = {name.data(), ro_bind, root, root_again, unshare, die, command, nullptr};
  // As every child: no signal blocked, and no test-channel token.
  const int spawned = common::spawn_with_fresh_signals(&pid_, name.c_str(), true, &actions, argv);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    pid_ = -1;
    // The spawn's result is itself the error number, so errno is not consulted.
    refusal_ = spawned == ENOENT ? "bubblewrap (" + program + ") is not installed"
                                 : "bubblewrap did not run: " + std::string(std::strerror(spawned));
    return;
  }
  err_ = fds[0];
}

SandboxProbe::~SandboxProbe() { done(); }

std::optional<std::string> SandboxProbe::done() {
  if (pid_ < 0) return refusal_;
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Past the limit the text is dropped but reading goes on, so a talkative child never blocks on
    // a full pipe. The check precedes the append: 4095 bytes held plus a full buffer gives 4607.
    if (text.size() < 4096) text.append(buf, static_cast<size_t>(n));
  }
  ::close(err_);
  err_ = -1;
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Reaped by someone else (its status is gone): it said nothing, so it ran.
  const bool ran = waited < 0 ? text.empty() : WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ran) return refusal_ = std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  refusal_ = "bubblewrap refused" + (text.empty() ? std::string() : ": " + text);
  return refusal_;
}

}  // namespace host
