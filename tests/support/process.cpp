/*
 * Starts a child with its output on pipes, collects what it prints, and waits for lines or for its
 * end up to a deadline. The reader threads that spawn() starts append to the two streams under mu_
 * and notify cv_, on which the line waits and the last part of wait_exit() sleep. wait_exit()
 * stores status_ when it reaps the child, and after that the process is neither signalled nor
 * waited for again. status_ is not covered by mu_, so waiting, signalling and destruction belong
 * on one thread.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/spawn.h"

extern char** environ;

namespace testkit {
namespace {


// Later steps win: inherited variables, then removals, then the caller's values, so a name in both
// unset_env and env ends up set.
std::vector<std::string> build_env(const SpawnOptions& o) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& k : o.unset_env) env.erase(k);
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::string sorvane_binary() { return SORVANE_BINARY; }

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& o) {
  int in[2] = {-1, -1}, out[2], err[2];
  // Every end is made close-on-exec: the child gets its own ends as 0, 1 and
  // 2 (a dup2 clears the flag), and no other child spawned meanwhile by
  // another thread inherits them, which would hold a pipe open after its
  // child ended and keep its reader waiting for an end of file.
  if (o.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[0]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  posix_spawn_file_actions_addclose(&fa, err[1]);
  // The directory changes before the program is executed, so a relative argv[0] is resolved from
  // the new directory.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings, so they must outlive the posix_spawn call.
  auto env_strings = build_env(o);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  int rc = posix_spawn(&child->pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (o.pipe_stdin) close(in[0]);
  // While the parent held a write end, the reader of that pipe would never see end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    if (o.pipe_stdin) close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  child->stdin_fd_ = o.pipe_stdin ? in[1] : -1;
  // The raw pointer stays valid because the object lives on the heap and its destructor joins both
  // threads.
  child->out_reader_ = std::thread([c = child.get(), fd = out[0]] { c->reader(fd, &c->out_); });
  child->err_reader_ = std::thread([c = child.get(), fd = err[0]] { c->reader(fd, &c->err_); });
  return child;
}

// Blocks in read() without the lock, so waiters can scan meanwhile. End of file and a read error
// both mark the stream closed.
void ChildProcess::reader(int fd, Stream* s) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      s->closed = true;
      cv_.notify_all();
      break;
    }
    s->text.append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // A grandchild may still hold our pipes open; the readers end when it does.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// Each call scans from the start of the text, so a later call can find the same line again. With
// "a\nbc" stored, "a" is tested, scanned becomes 2, and "bc" waits for its newline. match runs
// with mu_ held, so it must not call stdout_text() or stderr_text(), which take the same lock.
std::optional<std::string> ChildProcess::wait_for(
    Stream& s, const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(mu_);
  size_t scanned = 0;
  for (;;) {
    size_t nl;
    while ((nl = s.text.find('\n', scanned)) != std::string::npos) {
      std::string line = s.text.substr(scanned, nl - scanned);
      scanned = nl + 1;
      if (match(line)) return line;
    }
    // Tested after the scan, so complete lines that arrived just before the end still count.
    if (s.closed) return std::nullopt;
    if (cv_.wait_until(lock, until) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::wait_for_stdout(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds deadline) {
  return wait_for(out_, match, deadline);
}

std::optional<std::string> ChildProcess::wait_for_stderr(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds deadline) {
  return wait_for(err_, match, deadline);
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_.text;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_.text;
}

std::optional<ExitStatus> ChildProcess::wait_exit(std::chrono::milliseconds deadline) {
  if (status_) return status_;
  const auto until = std::chrono::steady_clock::now() + deadline;
  // A process descriptor becomes readable the moment the child ends, so the
  // wait returns then rather than at the next look; without one (an old
  // kernel), look every millisecond.
  const common::ProcessEndFd ended(pid_);
  const int pidfd = ended.fd();
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      if (WIFEXITED(st)) {
        s.exited = true;
        s.code = WEXITSTATUS(st);
      } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
      }
      status_ = s;
      // Let the readers take what the process wrote before it ended.
      std::unique_lock<std::mutex> lock(mu_);
      // The status is returned even if a stream is still open at the deadline; the collected text
      // may then be incomplete.
      cv_.wait_until(lock, until, [&] { return out_.closed && err_.closed; });
      return status_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    if (pidfd >= 0) {
      // Rounded up, so 0.3 ms left becomes 1; rounding down would give poll a zero timeout and a
      // busy loop.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void ChildProcess::send_signal(int sig) {
  // Once the child is reaped, the system may give its id to another process.
  if (!status_) ::kill(pid_, sig);
}

}  // namespace testkit
