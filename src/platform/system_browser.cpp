#include "platform/system_browser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/spawn.h"

namespace platform {
namespace {

// Looked up in the system's own folders only: a PATH entry (which the
// environment file may change) must not decide what runs with the address.
constexpr const char* OPENER_CANDIDATES[] = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"};

common::Error unavailable(std::string reason) { return common::Error("opener_unavailable", std::move(reason)); }

class SystemBrowserOpener final : public UrlOpener {
 public:
  common::Status open_url(std::string_view url) override { return open_in_system_browser(url); }
};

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
  pid_t pid = 0;
  const int rc = common::spawn_with_fresh_signals(&pid, program, false, &actions, argv);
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

std::shared_ptr<UrlOpener> system_browser_opener() { return std::make_shared<SystemBrowserOpener>(); }

}  // namespace platform
