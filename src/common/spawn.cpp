#include "common/spawn.h"

#include <signal.h>
#include <unistd.h>

namespace common {

int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[]) {
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
  sigset_t none, to_default;
  sigemptyset(&none);
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  int rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &to_default);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) {
    rc = search_path ? posix_spawnp(pid, program, actions, &attr, argv, environ)
                     : posix_spawn(pid, program, actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace common
