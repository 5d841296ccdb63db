#include "platform/system_browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace platform {
namespace {

// Looked up in the system's own folders only: a PATH entry (which the
// environment file may change) must not decide what runs with the address.
constexpr const char* OPENER_CANDIDATES[] = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"};

common::Error unavailable(std::string reason) { return common::Error("opener_unavailable", std::move(reason)); }

}  // namespace

common::Status open_in_system_browser(std::string_view url) {
  const char* program = nullptr;
  for (const char* candidate : OPENER_CANDIDATES) {
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program == nullptr) return unavailable("no xdg-open in the system folders");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter stays out of the program's own log lines.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string address(url);
  char* argv[] = {const_cast<char*>("xdg-open"), address.data(), nullptr};
  // A fresh process's signal state: the program blocks SIGINT and SIGTERM in
  // every thread and ignores SIGPIPE, and the browser xdg-open may start must
  // not inherit either.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, to_default;
  sigemptyset(&none);
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &to_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unavailable(std::string("xdg-open could not be started: ") + std::strerror(rc));

  const auto until = std::chrono::steady_clock::now() + OPENER_REPORT_BUDGET;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return common::ok_status();
      return unavailable("xdg-open reported a failure");
    }
    if (done < 0 && errno != EINTR) return common::ok_status();  // reaped elsewhere; nothing to report
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: the browser took the address and keeps the opener waiting.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return common::ok_status();
}

}  // namespace platform
