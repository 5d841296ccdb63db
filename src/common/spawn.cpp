/*
 * Starts a child through posix_spawn with its signal state reset and its environment filtered. The
 * shorter overload passes an empty extra_env to the longer one, which fills the spawn attributes,
 * builds the environment and spawns. ProcessEndFd stands apart and holds a pidfd for a child
 * already started.
 */
#include "common/spawn.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace common {
namespace {

bool names_variable(std::string_view entry, std::string_view name) {
  // The size test keeps the index in range, and the '=' test keeps a longer name out: "PATH=/bin"
  // matches PATH, "PATHX=1" does not.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The program's environment without what only this process may hold, with
// `extra` in place of the variables it names.
std::vector<char*> child_environment(const std::vector<std::string>& extra) {
  // The pointers borrow from environ and from `extra`, so neither may change until the spawn call
  // has returned.
  std::vector<char*> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (names_variable(text, CHILD_WITHHELD_VARIABLE)) continue;
    bool replaced = false;
    for (const auto& e : extra) replaced = replaced || names_variable(text, name_of(e));
    if (!replaced) out.push_back(*entry);
  }
  for (const auto& e : extra) out.push_back(const_cast<char*>(e.c_str()));
  // posix_spawn finds the end of the list by this null.
  out.push_back(nullptr);
  return out;
}

}  // namespace

int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[],
                             bool own_process_group) {
  return spawn_with_fresh_signals(pid, program, search_path, actions, argv, {}, own_process_group);
}

int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[],
                             const std::vector<std::string>& extra_env, bool own_process_group) {
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
  sigset_t none, to_default;
  sigemptyset(&none);
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  // rc keeps the first failure and the later steps are skipped, but control still reaches the
  // destroy below.
  int rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &to_default);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  // The mask, the default set and the group take effect only through their flags.
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) {
    std::vector<char*> env = child_environment(extra_env);
    rc = search_path ? posix_spawnp(pid, program, actions, &attr, argv, env.data())
                     : posix_spawn(pid, program, actions, &attr, argv, env.data());
  }
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The pid must belong to a child not yet reaped, or the number could already name another process.
ProcessEndFd::ProcessEndFd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessEndFd::~ProcessEndFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace common
