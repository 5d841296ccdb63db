#include "host/single_instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/runtime.h"

namespace host {
namespace {

constexpr size_t MAX_NOTICE_BYTES = 64 * 1024;
constexpr auto HANDOVER_DEADLINE = std::chrono::seconds(3);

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

class SingleInstance final : public Extension {
 public:
  SingleInstance(std::string bundle_id, std::vector<std::string> args, SecondLaunchHandler handler)
      : bundle_id_(std::move(bundle_id)), args_(std::move(args)), handler_(std::move(handler)) {}

  ~SingleInstance() override {
    stopping_ = true;
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
  }

  std::string name() const override { return "single-instance"; }

  common::Result<ExtensionStart> start(App& app) override {
    auto dir = private_dir();
    if (!dir) return dir.take_error();
    const std::string base = *dir + "/" + bundle_id_ + "-" + home_key();
    socket_path_ = base + ".sock";
    if (socket_path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return common::Error("single_instance_failed", "socket path too long: " + socket_path_);
    }
    lock_fd_ = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return posix_error("open " + base + ".lock", errno);
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return posix_error("lock " + base + ".lock", errno);
      close(lock_fd_);
      lock_fd_ = -1;
      auto st = hand_over();
      if (!st) return st.take_error();
      return ExtensionStart::HandedOver;
    }
    // We hold the lock, so any socket file here belongs to a process that died.
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return posix_error("socket", errno);
    auto addr = address_of(socket_path_);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return posix_error("bind " + socket_path_, errno);
    }
    chmod(socket_path_.c_str(), 0600);
    if (::listen(listen_fd_, 8) != 0) return posix_error("listen " + socket_path_, errno);
    App* raw = &app;
    thread_ = std::thread([this, raw] { serve(raw); });
    return ExtensionStart::Continue;
  }

 private:
  // The second process: tell the first one and wait for its acknowledgement.
  common::Status hand_over() {
    const auto until = std::chrono::steady_clock::now() + HANDOVER_DEADLINE;
    nlohmann::json notice = {{"args", args_}, {"cwd", current_dir()}};
    const std::string line = notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int last_errno = 0;
    while (std::chrono::steady_clock::now() < until) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return posix_error("socket", errno);
      auto addr = address_of(socket_path_);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (!peer_is_same_user(fd)) {
          close(fd);
          return common::Error("single_instance_failed", socket_path_ + " belongs to another user");
        }
        set_timeouts(fd, std::chrono::milliseconds(2000));
        bool ok = write_all(fd, line);
        auto ack = ok ? read_line(fd, 16) : std::nullopt;
        close(fd);
        if (ack && *ack == "ok") return common::ok_status();
        last_errno = EPROTO;
      } else {
        last_errno = errno;
        close(fd);
      }
      // The first process may hold the lock but not listen yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return posix_error("the running instance did not answer on " + socket_path_, last_errno);
  }

  static std::string current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }

  void serve(App* app) {
    pthread_setname_np(pthread_self(), "single-instance");
    while (!stopping_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      if (!peer_is_same_user(fd)) {
        close(fd);
        continue;
      }
      set_timeouts(fd, std::chrono::milliseconds(2000));
      auto line = read_line(fd, MAX_NOTICE_BYTES);
      std::vector<std::string> args;
      std::string cwd;
      bool valid = false;
      if (line) {
        auto j = nlohmann::json::parse(*line, nullptr, false);
        if (j.is_object() && j.contains("args") && j["args"].is_array()) {
          valid = true;
          for (const auto& a : j["args"]) {
            if (a.is_string()) args.push_back(a);
          }
          if (j.contains("cwd") && j["cwd"].is_string()) cwd = j["cwd"];
        }
      }
      if (valid) write_all(fd, "ok\n");
      close(fd);
      if (valid && handler_) {
        runtime::spawn([this, app, args = std::move(args), cwd = std::move(cwd)] { handler_(*app, args, cwd); });
      }
    }
  }

  std::string bundle_id_;
  std::vector<std::string> args_;
  SecondLaunchHandler handler_;
  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Extension> single_instance_extension(std::string bundle_id, std::vector<std::string> args,
                                                     SecondLaunchHandler on_second_launch) {
  return std::make_shared<SingleInstance>(std::move(bundle_id), std::move(args), std::move(on_second_launch));
}

}  // namespace host
