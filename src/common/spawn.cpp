#include "common/spawn.h"

#include <signal.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace common {
namespace {

// The program's environment without what only this process may hold.
std::vector<char*> child_environment() {
  std::vector<char*> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(CHILD_WITHHELD_VARIABLE) && text.size() > CHILD_WITHHELD_VARIABLE.size() &&
        text[CHILD_WITHHELD_VARIABLE.size()] == '=') {
      continue;
    }
    out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[],
                             bool own_process_group) {
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
  sigset_t none, to_default;
  sigemptyset(&none);
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  int rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &to_default);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) {
    std::vector<char*> env = child_environment();
    rc = search_path ? posix_spawnp(pid, program, actions, &attr, argv, env.data())
                     : posix_spawn(pid, program, actions, &attr, argv, env.data());
  }
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace common
