// Starting a child process with the signal state of a fresh process.
//
//   pid_t pid;
//   if (int rc = common::spawn_with_fresh_signals(&pid, "/usr/bin/xdg-open", false, &actions, argv); rc != 0) ...
//
// The program blocks SIGINT and SIGTERM in every thread (one thread takes
// them) and ignores SIGPIPE; both would pass through exec, and a child with
// SIGTERM blocked could never be asked to quit. Any thread.
//
// The child gets the program's environment less the test-control token: a
// browser or worker has no business with the program's test channel, and
// whatever it starts or shows (a crash report, a process list) must not carry
// the token on. Every child the program starts goes through here.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr std::string_view CHILD_WITHHELD_VARIABLE = "SORVANE_TEST_CONTROL_TOKEN";

// posix_spawn (posix_spawnp when `search_path`) with no signal blocked,
// SIGPIPE back at its default and CHILD_WITHHELD_VARIABLE left out of the
// environment. `actions` may be null. With `own_process_group` the child
// leads a new process group (its id is the child's), so whatever it starts
// in turn can be ended with it. Answers 0, or the error number (a failed exec
// included).
int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[],
                             bool own_process_group = false);
// The same with `extra_env` ("NAME=value" entries) in the child's
// environment, each in place of an inherited variable of the same name.
int spawn_with_fresh_signals(pid_t* pid, const char* program, bool search_path,
                             const posix_spawn_file_actions_t* actions, char* const argv[],
                             const std::vector<std::string>& extra_env, bool own_process_group = false);

// A child's process descriptor: readable the moment the child ends, so a poll
// on it (beside its pipes, say) wakes then rather than at its next timeout.
// fd() is -1 where the kernel offers none; the caller then looks now and
// then. Closed with the object.
class ProcessEndFd {
 public:
  explicit ProcessEndFd(pid_t pid);
  ~ProcessEndFd();
  ProcessEndFd(const ProcessEndFd&) = delete;
  ProcessEndFd& operator=(const ProcessEndFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace common
