// Runs a program as a child process for tests: the real `sorvane` binary in
// its start-up and supervisor modes, or any helper program.
//
//   auto child = ChildProcess::spawn({.argv = {SORVANE_BINARY}, .env = {{"HOME", home}}});
//   auto line = child.wait_for_stdout([](auto& l) { return l.find("[Host]") != npos; }, 10s);
//   auto status = child.wait_exit(5s);    // nullopt when the deadline passed
//
// Standard output and error are collected by two reader threads; every wait has
// a deadline. The destructor kills and reaps a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

struct SpawnOptions {
  std::vector<std::string> argv;             // argv[0] is the program path
  std::map<std::string, std::string> env;    // set on top of the inherited environment
  std::vector<std::string> unset_env;        // removed from the inherited environment
  std::string cwd;                           // empty: the test's own
  bool pipe_stdin = true;                    // else /dev/null
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // signal number otherwise
};

class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void close_stdin();

  // The first complete stdout (stderr) line, counting from the start of the
  // process, for which `match` is true; nothing when the deadline passes or
  // the stream ends first.
  std::optional<std::string> wait_for_stdout(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds deadline);
  std::optional<std::string> wait_for_stderr(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds deadline);

  std::string stdout_text() const;
  std::string stderr_text() const;

  // Waits for the process to end, then for its output streams to close.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds deadline);
  void send_signal(int sig);

 private:
  ChildProcess() = default;
  struct Stream {
    std::string text;
    bool closed = false;
  };
  std::optional<std::string> wait_for(Stream& s, const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds deadline);
  void reader(int fd, Stream* s);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Stream out_, err_;
  std::thread out_reader_, err_reader_;
};

// The program's own binary, as built next to the tests.
std::string sorvane_binary();

}  // namespace testkit
