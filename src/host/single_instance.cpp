#include "host/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/strict_json.h"
#include "host/runtime.h"
#include "platform/desktop.h"
#include "platform/time_limit.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_NOTICE_BYTES = 64 * 1024;
constexpr auto HANDOVER_DEADLINE = std::chrono::seconds(3);
// A notice is {"args": ["..."], "cwd": "..."}: nothing in it nests deeper.
constexpr size_t MAX_NOTICE_DEPTH = 2;
// When the process has no descriptor left, accepting waits this long before
// it tries again instead of spinning.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(100);

common::Error posix_error(const std::string& what, int err) {
  return common::Error("single_instance_failed", what + ": " + std::strerror(err));
}

// A folder only this user can enter: XDG_RUNTIME_DIR when it is ours, else
// /tmp/sorvane-<uid>, created 0700 and checked (not a link, ours, private).
common::Result<std::string> private_dir() {
  const uid_t uid = getuid();
  auto is_private = [uid](const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
  };
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && is_private(xdg)) return std::string(xdg);
  std::string dir = fmt::format("/tmp/sorvane-{}", uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return posix_error("create " + dir, errno);
  if (!is_private(dir)) {
    return common::Error("single_instance_failed", dir + " is not a private folder of this user");
  }
  return dir;
}

// One program per HOME: tests and several users' sessions never meet.
std::string home_key() {
  const char* home = std::getenv("HOME");
  uint64_t h = 1469598103934665603ull;
  for (const char* p = home ? home : ""; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return fmt::format("{:08x}", static_cast<uint32_t>(h ^ (h >> 32)));
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void set_timeouts(int fd, std::chrono::milliseconds t) {
  struct timeval tv {};
  tv.tv_sec = t.count() / 1000;
  tv.tv_usec = (t.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a newline (not kept), at most `max` bytes; nothing on error or overflow.
std::optional<std::string> read_line(int fd, size_t max) {
  std::string out;
  char buf[1024];
  while (out.size() <= max) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    auto nl = out.find('\n');
    if (nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// What a second process asked for.
struct Notice {
  std::vector<std::string> args;
  std::string cwd;
};

// The notice of one line, or nothing when the line is refused. A NUL byte is
// refused before anything reads the text: no reader may stop at it and take
// what comes before for the whole line.
std::optional<Notice> parse_notice(const std::string& line) {
  if (line.find('\0') != std::string::npos) return std::nullopt;
  auto parsed = common::strict_json::parse(line, {.max_depth = MAX_NOTICE_DEPTH});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto args = parsed->find("args");
  if (args == parsed->end() || !args->is_array()) return std::nullopt;
  Notice out;
  for (const auto& a : *args) {
    if (a.is_string()) out.args.push_back(a.get<std::string>());
  }
  if (auto cwd = parsed->find("cwd"); cwd != parsed->end() && cwd->is_string()) out.cwd = cwd->get<std::string>();
  return out;
}

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// One attempt to tell the process listening on `socket_path` and get its
// "ok"; false with the reason's errno otherwise. The peer must run as this user.
bool send_notice(const std::string& socket_path, const std::vector<std::string>& args, int& last_errno,
                 std::chrono::milliseconds limit) {
  nlohmann::json notice = {{"args", args}, {"cwd", current_dir()}};
  const std::string line = notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_errno = errno;
    return false;
  }
  auto addr = address_of(socket_path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    last_errno = errno;
    close(fd);
    return false;
  }
  if (!peer_is_same_user(fd)) {
    last_errno = EPERM;
    close(fd);
    return false;
  }
  set_timeouts(fd, limit);
  bool ok = write_all(fd, line);
  auto ack = ok ? read_line(fd, 16) : std::nullopt;
  close(fd);
  if (ack && *ack == "ok") return true;
  last_errno = EPROTO;
  return false;
}

// The lock of one lock file, held while the descriptor is open. The lock
// counts only while the file is still the one at its path: a process that
// ends removes its lock file while holding it, so one that opened the old
// file just before must not take that lock for the new one.
enum class LockResult { Held, Busy, Failed };

LockResult take_lock(const std::string& path, int& fd_out, int& err) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      err = errno;
      return LockResult::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      close(fd);
      return err == EWOULDBLOCK ? LockResult::Busy : LockResult::Failed;
    }
    struct stat held {}, at_path {};
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &at_path) == 0 && held.st_dev == at_path.st_dev &&
        held.st_ino == at_path.st_ino) {
      fd_out = fd;
      return LockResult::Held;
    }
    close(fd);  // removed or replaced under us: try the file that is there now
  }
  err = EAGAIN;
  return LockResult::Failed;
}

// Removes the lock and socket files of this program (for any HOME but ours)
// that no live process holds: a crashed process leaves both behind.
void remove_stale_files(const std::string& dir, const std::string& bundle_id, const std::string& own_key) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> keys;
  const std::string prefix = bundle_id + "-";
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    for (const char* suffix : {".lock", ".sock"}) {
      const size_t suffix_size = std::strlen(suffix);
      const size_t want = prefix.size() + 8 + suffix_size;
      if (name.size() != want || name.rfind(prefix, 0) != 0 || name.compare(want - suffix_size, suffix_size, suffix) != 0) {
        continue;
      }
      const std::string key = name.substr(prefix.size(), 8);
      auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
      if (key == own_key || !std::all_of(key.begin(), key.end(), hex)) continue;
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  closedir(d);
  for (const auto& key : keys) {
    const std::string base = dir + "/" + prefix + key;
    int fd = -1;
    int err = 0;
    // Taking the lock (creating the file when only a socket is left) proves
    // no process of that HOME runs or is starting: one that starts binds its
    // socket only once it holds the lock.
    if (take_lock(base + ".lock", fd, err) != LockResult::Held) continue;
    unlink((base + ".sock").c_str());
    unlink((base + ".lock").c_str());
    close(fd);
  }
}

// A second launch is handled on the runtime, which outlives the App. The
// handler may only start while the extension (and so its App) is alive, and
// the extension waits, boundedly, for one that is running before it goes.
class HandlerGate {
 public:
  explicit HandlerGate(SecondLaunchHandler handler) : handler_(std::move(handler)) {}

  void run(App& app, const std::vector<std::string>& args, const std::string& cwd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || !handler_) return;
      ++running_;
    }
    struct Done {
      HandlerGate& gate;
      ~Done() {
        std::lock_guard<std::mutex> lock(gate.mu_);
        --gate.running_;
        gate.idle_.notify_all();
      }
    } done{*this};
    handler_(app, args, cwd);
  }

  void close_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    closed_ = true;
    idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

  bool has_handler() const { return static_cast<bool>(handler_); }

 private:
  const SecondLaunchHandler handler_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
};

// How long the extension waits at exit for a second launch's handler that is
// already running (it may wait on the main loop, which is going away).
constexpr std::chrono::milliseconds HANDLER_EXIT_WAIT{2000};

class SingleInstance final : public Extension {
 public:
  SingleInstance(std::string bundle_id, std::vector<std::string> args, SecondLaunchHandler handler)
      : bundle_id_(std::move(bundle_id)),
        args_(std::move(args)),
        handlers_(std::make_shared<HandlerGate>(std::move(handler))) {}

  ~SingleInstance() override {
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      if (write(wake_fd_, &one, sizeof one) < 0) {
        // Cannot fail on an eventfd below its limit; the thread would still end at close.
      }
    }
    if (thread_.joinable()) thread_.join();
    handlers_->close_and_wait(HANDLER_EXIT_WAIT);
    if (wake_fd_ >= 0) close(wake_fd_);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
      // Removed while held: a process that opened this file meanwhile finds
      // it gone once it gets the lock, and tries the path again.
      unlink(lock_path_.c_str());
      close(lock_fd_);
    }
  }

  std::string name() const override { return "single-instance"; }

  common::Result<ExtensionStart> start(App& app) override {
    auto dir = private_dir();
    if (!dir) return dir.take_error();
    const std::string key = home_key();
    const std::string base = *dir + "/" + bundle_id_ + "-" + key;
    socket_path_ = base + ".sock";
    lock_path_ = base + ".lock";
    if (socket_path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return common::Error("single_instance_failed", "socket path too long: " + socket_path_);
    }
    remove_stale_files(*dir, bundle_id_, key);

    // Either this process takes the lock, or the one holding it takes the
    // notice. The holder may be ending (its lock goes soon) or starting (it
    // does not listen yet): both are tried until the deadline.
    const auto until = Clock::now() + HANDOVER_DEADLINE;
    int last_errno = 0;
    for (;;) {
      int err = 0;
      auto locked = take_lock(lock_path_, lock_fd_, err);
      if (locked == LockResult::Failed) return posix_error("lock " + lock_path_, err);
      if (locked == LockResult::Held) break;
      lock_fd_ = -1;
      if (hand_over(last_errno)) return ExtensionStart::HandedOver;
      if (Clock::now() >= until) {
        return posix_error("the running instance did not answer on " + socket_path_, last_errno);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // We hold the lock, so any socket file here belongs to a process that died.
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return posix_error("socket", errno);
    auto addr = address_of(socket_path_);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return posix_error("bind " + socket_path_, errno);
    }
    chmod(socket_path_.c_str(), 0600);
    if (::listen(listen_fd_, 16) != 0) return posix_error("listen " + socket_path_, errno);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return posix_error("eventfd", errno);
    App* raw = &app;
    thread_ = std::thread([this, raw, clock = app.desktop().clock_handle()] { serve(raw, clock.get()); });
    return ExtensionStart::Continue;
  }

 private:
  // The second process: one attempt to tell the first one and get its "ok".
  bool hand_over(int& last_errno) { return send_notice(socket_path_, args_, last_errno, std::chrono::milliseconds(2000)); }

  struct Client {
    int fd;
    platform::TimeLimit limit;  // CLIENT_LIMIT from the accept, on the App's clock and in real time
    std::string received;
  };

  // One thread serves every client side by side: it waits for whichever
  // socket has something, and drops a client whose time is up.
  //
  // GCC 12 at -O1 and above warns that the optional's time point "may be used
  // uninitialized" once it inlines the reads below; every read is behind a
  // has-value check, so the warning is a false alarm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  void serve(App* app, const platform::Clock* clock) {
    pthread_setname_np(pthread_self(), "single-instance");
    std::vector<Client> clients;
    std::optional<Clock::time_point> accept_paused_until;
    for (;;) {
      const auto now = Clock::now();
      std::erase_if(clients, [&](const Client& c) {
        if (!c.limit.passed()) return false;
        close(c.fd);
        return true;
      });
      if (accept_paused_until && *accept_paused_until <= now) accept_paused_until.reset();

      std::vector<pollfd> fds;
      fds.push_back({wake_fd_, POLLIN, 0});
      const bool accepting = !accept_paused_until;
      fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
      for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
      auto next = Clock::time_point::max();
      // A client's limit is looked at again when it would end, or a slice
      // later when the App's clock is not real time.
      for (const auto& c : clients) next = std::min(next, c.limit.wake_by());
      if (accept_paused_until) next = std::min(next, *accept_paused_until);
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
      int n = poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      if (fds[0].revents) break;  // stopping

      // Clients first (by index, before the vector changes), then new ones.
      std::vector<size_t> finished;
      for (size_t i = 0; i < clients.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        if (read_client(app, clients[i])) finished.push_back(i);
      }
      for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        close(clients[*it].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(*it));
      }
      if (accepting && fds[1].revents) accept_clients(clients, accept_paused_until, clock);
    }
    for (auto& c : clients) close(c.fd);
  }
#pragma GCC diagnostic pop

  void accept_clients(std::vector<Client>& clients, std::optional<Clock::time_point>& paused_until,
                      const platform::Clock* clock) {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          paused_until = Clock::now() + ACCEPT_BACKOFF;
        }
        return;  // EAGAIN: nobody else is waiting
      }
      if (!peer_is_same_user(fd) || clients.size() >= MAX_WAITING_CLIENTS) {
        close(fd);  // a second launch that meets a full house tries again
        continue;
      }
      clients.push_back({fd, platform::TimeLimit(clock, CLIENT_LIMIT), {}});
    }
  }

  // Reads what the client has sent; true when it is done with (answered,
  // refused, gone or over the size limit).
  bool read_client(App* app, Client& c) {
    char buf[4096];
    for (;;) {
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) return true;
      const size_t searched = c.received.size();
      c.received.append(buf, static_cast<size_t>(n));
      auto nl = c.received.find('\n', searched);
      if (nl == std::string::npos) {
        if (c.received.size() > MAX_NOTICE_BYTES) return true;
        continue;
      }
      auto notice = parse_notice(c.received.substr(0, nl));
      if (!notice) return true;
      // Three bytes on a fresh socket: the buffer always has room.
      (void)send(c.fd, "ok\n", 3, MSG_NOSIGNAL);
      if (handlers_->has_handler()) {
        runtime::spawn([gate = handlers_, app, notice = std::move(*notice)] { gate->run(*app, notice.args, notice.cwd); });
      }
      return true;
    }
  }

  std::string bundle_id_;
  std::vector<std::string> args_;
  std::shared_ptr<HandlerGate> handlers_;
  std::string socket_path_;
  std::string lock_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace

common::Status tell_running_instance(const std::string& bundle_id, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  auto dir = private_dir();
  if (!dir) return dir.take_error();
  const std::string socket_path = *dir + "/" + bundle_id + "-" + home_key() + ".sock";
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return common::Error("single_instance_failed", "socket path too long: " + socket_path);
  }
  int last_errno = 0;
  if (send_notice(socket_path, args, last_errno, limit)) return common::ok_status();
  if (last_errno == ENOENT || last_errno == ECONNREFUSED) {
    return common::Error("not_running", "Sorvane is not running");
  }
  return posix_error("the running instance did not answer on " + socket_path, last_errno);
}

std::shared_ptr<Extension> single_instance_extension(std::string bundle_id, std::vector<std::string> args,
                                                     SecondLaunchHandler on_second_launch) {
  return std::make_shared<SingleInstance>(std::move(bundle_id), std::move(args), std::move(on_second_launch));
}

}  // namespace host
