#include "common/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/spawn.h"

namespace common {
namespace {

constexpr std::chrono::milliseconds POLL_STEP{50};

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
};

// Reads what is there without blocking; closes the pipe at its end.
void drain(Pipe& pipe, std::string& into, size_t limit) {
  std::array<char, 16 * 1024> buf;
  while (pipe.read >= 0) {
    const ssize_t n = ::read(pipe.read, buf.data(), buf.size());
    if (n > 0) {
      const size_t room = limit > into.size() ? limit - into.size() : 0;
      into.append(buf.data(), std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pipe.close_read();
  }
}

// Standard output split into lines for RunOptions::on_line.
class Lines {
 public:
  explicit Lines(const RunOptions& options) : options_(options) {}

  // Reads what is there without blocking and hands over every whole line;
  // false once a line or the stop check asked for the end (nothing more is
  // handed over after that).
  bool drain(Pipe& pipe, RunResult& result) {
    std::array<char, LINE_BUFFER_BYTES> buf;
    while (pipe.read >= 0 && !ended_) {
      const ssize_t n = ::read(pipe.read, buf.data(), buf.size());
      if (n > 0) {
        take(std::string_view(buf.data(), static_cast<size_t>(n)), result);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      pipe.close_read();
      if (!pending_.empty() || cut_) hand_over(result);  // a last line without a line feed
    }
    return !ended_;
  }

 private:
  static constexpr size_t LINE_BUFFER_BYTES = 8192;

  void take(std::string_view bytes, RunResult& result) {
    while (!bytes.empty() && !ended_) {
      const size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      const size_t room = options_.max_line_bytes > pending_.size() ? options_.max_line_bytes - pending_.size() : 0;
      pending_.append(piece.substr(0, room));
      cut_ = cut_ || piece.size() > room;
      if (end == std::string_view::npos) return;
      hand_over(result);
      bytes.remove_prefix(end + 1);
    }
  }

  void hand_over(RunResult& result) {
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (options_.on_line(line) == Next::Kill) {
      result.killed_by_line = true;
      ended_ = true;
    } else if (options_.stop && options_.stop()) {
      result.stopped = true;
      ended_ = true;
    }
    pending_.clear();
    cut_ = false;
  }

  const RunOptions& options_;
  std::string pending_;
  bool cut_ = false;
  bool ended_ = false;
};

// Whether the child has ended, without reaping it (so its process group id
// stays reserved until the group is killed).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

void reap(pid_t pid, RunResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

Result<RunResult> run_program(const RunOptions& options) {
  if (options.argv.empty()) return Error("spawn_failed", "no program was given");
  Pipe out, err;
  if (!out.open() || !err.open()) return Error("spawn_failed", std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  std::vector<std::string> words = options.argv;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = spawn_with_fresh_signals(&pid, words[0].c_str(), false, &actions, argv.data(),
                                          /*own_process_group=*/true);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error("spawn_failed", std::strerror(rc));
  out.close_write();
  err.close_write();
  for (Pipe* p : {&out, &err}) ::fcntl(p->read, F_SETFL, ::fcntl(p->read, F_GETFL) | O_NONBLOCK);
  // The program's process descriptor becomes readable as it ends, so the wait
  // below ends then too, not at its next step once both pipes have closed.
  // (Without one, from an old kernel, the steps alone notice the end.)
  const ProcessEndFd ended(pid);

  RunResult result;
  std::optional<Lines> lines;
  if (options.on_line) lines.emplace(options);
  // Standard output as lines or as one text; false: a line asked for the end.
  auto read_out = [&] {
    if (lines) return lines->drain(out, result);
    drain(out, result.out, options.max_output_bytes);
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const bool go_on = read_out();
    drain(err, result.err, options.max_output_bytes);
    if (!go_on) break;
    if (has_ended(pid)) break;
    if (options.stop && options.stop()) {
      result.stopped = true;
      break;
    }
    auto wait = POLL_STEP;
    if (options.budget.count() > 0) {
      const auto left = options.budget - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started);
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait = std::min(wait, left);
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (Pipe* p : {&out, &err}) {
      if (p->read >= 0) fds[n++] = {p->read, POLLIN, 0};
    }
    if (ended.fd() >= 0) fds[n++] = {ended.fd(), POLLIN, 0};
    ::poll(fds.data(), n, static_cast<int>(wait.count()));
  }
  // The group goes whatever happened: a finished program's leftovers, or the
  // program itself when it ran out of time or was stopped.
  ::kill(-pid, SIGKILL);
  reap(pid, result);
  // What a program that ended by itself wrote last still counts; after a
  // kill nothing more is handed over.
  if (!result.stopped && !result.killed_by_line && !result.timed_out) {
    (void)read_out();
  } else if (!lines) {
    drain(out, result.out, options.max_output_bytes);
  }
  drain(err, result.err, options.max_output_bytes);
  return result;
}

}  // namespace common
