/*
 * Follows the focused window by talking to sway over its Unix socket in framed messages. A watcher
 * thread subscribes to changes, fetches the whole tree after each message and stores the focus
 * under a mutex; callers read that copy, or fetch the tree themselves while there is none. Each
 * tree request uses a connection of its own, so its reply never mixes with announcements on the
 * subscribed one. The factory first checks that the socket answers, and the destructor wakes and
 * joins the thread before closing its event descriptor.
 */
#include "platform/linux/sway_workspace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// A plain array of six characters with no terminating zero, so `sizeof MAGIC` is exactly the
// length sent.
constexpr char MAGIC[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t GET_TREE = 4;
// A tree of thousands of windows stays far below this.
constexpr uint32_t MAX_REPLY = 16u << 20;

// Works against a fixed point in time, so a poll interrupted by a signal resumes with the time
// left and not the full limit. True can also mean that the peer hung up; the recv that follows
// finds that out.
bool wait_for(int fd, short events, Steady::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// A stream socket may deliver a message in pieces, so this loops until `n` bytes are in, all under
// one deadline. A closed connection gives false, and n = 0 succeeds at once.
bool read_exactly(int fd, char* out, size_t n, Steady::time_point until) {
  size_t got = 0;
  while (got < n) {
    if (!wait_for(fd, POLLIN, until)) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One request and its answer's payload; nothing when the compositor does not answer in time.
std::optional<std::string> ask(const std::string& socket_path, uint32_t type, std::chrono::milliseconds limit) {
  const auto until = Steady::now() + limit;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills `sun_path` leaves no room for the terminating zero. It is refused, since a
  // shortened path would name another socket.
  if (socket_path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // Six bytes of magic, four of payload length and four of type, the numbers in the machine's byte
  // order. The request carries no payload, so its length is 0. The same buffer then receives the
  // answer's header.
  char header[14];
  std::memcpy(header, MAGIC, 6);
  const uint32_t zero = 0;
  std::memcpy(header + 6, &zero, 4);
  std::memcpy(header + 10, &type, 4);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header) &&
      read_exactly(fd, header, sizeof header, until) && std::memcmp(header, MAGIC, 6) == 0) {
    uint32_t length = 0;
    std::memcpy(&length, header + 6, 4);
    // The length comes from the peer, so it is checked before that much memory is allocated.
    if (length <= MAX_REPLY) {
      std::string payload(length, '\0');
      if (read_exactly(fd, payload.data(), length, until)) out = std::move(payload);
    }
  }
  ::close(fd);
  return out;
}

// Searches depth first, tiled children before floating ones. The type test passes over a focused
// node that is no window, such as an empty workspace. The result points into `node`'s tree and is
// valid only while that tree lives.
const nlohmann::json* focused_node(const nlohmann::json& node) {
  if (!node.is_object()) return nullptr;
  const auto focused = node.find("focused");
  const auto type = node.find("type");
  if (focused != node.end() && focused->is_boolean() && focused->get<bool>() && type != node.end() &&
      type->is_string() && (*type == "con" || *type == "floating_con")) {
    return &node;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const auto& child : *list) {
      if (const auto* found = focused_node(child)) return found;
    }
  }
  return nullptr;
}

// A missing key, a null and a value of another type all read as an empty string.
std::string text_of(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr uint32_t SUBSCRIBE = 2;

// Connected to sway's socket; -1 when it does not answer.
int connect_to(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return -1;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that could end the
// process. A partial send counts as failure.
bool send_message(int fd, uint32_t type, const std::string& payload) {
  std::string message(MAGIC, sizeof MAGIC);
  const auto length = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message += payload;
  return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

// The focused window, kept as sway announces changes to windows and
// workspaces (a thread of its own on a subscribed connection), so that a
// question costs no round trip; each question asks sway itself while no
// announcement has come yet or the subscription has ended.
class SwayWorkspace final : public Workspace {
 public:
  SwayWorkspace(std::string socket, std::chrono::milliseconds limit)
      : socket_(std::move(socket)), limit_(limit), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Started in the body, once all the members the thread uses are initialised.
    watcher_ = std::thread([this] { watch(); });
  }

  ~SwayWorkspace() override {
    // The flag is set before the wake-up. Nothing reads the event descriptor, so it stays
    // readable, and a watcher that is not yet in poll still sees it. It is closed after the join
    // because the watcher polls it.
    stop_.store(true);
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (watcher_.joinable()) watcher_.join();
    ::close(wake_);
  }

  std::optional<RunningApplication> frontmost_application() override {
    auto focus = focused();
    if (!focus) return std::nullopt;
    return focus->app;
  }

  // Holds the focused application at most, not everything that runs.
  std::vector<RunningApplication> running_applications() override {
    std::vector<RunningApplication> out;
    if (auto front = frontmost_application()) out.push_back(*front);
    return out;
  }

  std::optional<bool> frontmost_window_is_fullscreen() override {
    auto focus = focused();
    if (!focus) return false;
    return focus->fullscreen;
  }

 private:
  std::optional<SwayFocus> focused() {
    {
      std::lock_guard lock(mutex_);
      // Once `known_` is set, an empty `focus_` is an answer too (no window has the focus) and
      // sends no request.
      if (known_) return focus_;
    }
    return ask_tree();
  }

  std::optional<SwayFocus> ask_tree() {
    auto reply = ask(socket_, GET_TREE, limit_);
    if (!reply) return std::nullopt;
    auto tree = common::strict_json::parse(*reply);
    if (!tree) return std::nullopt;
    return sway_focused(*tree);
  }

  void watch() {
    const int fd = connect_to(socket_);
    if (fd < 0) return;
    // Subscribing before the first fetch closes a gap: a change made during the fetch waits on
    // `fd`, ends the next poll at once and brings another fetch.
    if (send_message(fd, SUBSCRIBE, R"(["window","workspace"])")) {
      while (!stop_.load()) {
        // Each announcement (and the subscription's own answer) brings the tree anew.
        auto now = ask_tree();
        {
          // The lock covers the assignment alone, so callers do not wait for the round trip to
          // sway.
          std::lock_guard lock(mutex_);
          focus_ = now;
          known_ = true;
        }
        // Waits without a time limit for either an announcement or the destructor's wake-up.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        char header[14];
        const auto until = Steady::now() + std::chrono::seconds(5);
        if (!read_exactly(fd, header, sizeof header, until) || std::memcmp(header, MAGIC, 6) != 0) break;
        uint32_t length = 0;
        std::memcpy(&length, header + 6, 4);
        if (length > MAX_REPLY) break;
        // The payload is read and dropped: what changed does not matter, but the next header
        // starts right behind it.
        std::string payload(length, '\0');
        if (!read_exactly(fd, payload.data(), length, until)) break;
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // From here on, questions go to sway directly again and do not return a focus that is no
    // longer updated.
    known_ = false;
  }

  const std::string socket_;
  const std::chrono::milliseconds limit_;
  const int wake_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool known_ = false;               // guarded by mutex_
  std::optional<SwayFocus> focus_;   // guarded by mutex_
  std::thread watcher_;
};

}  // namespace

std::optional<SwayFocus> sway_focused(const nlohmann::json& tree) {
  const nlohmann::json* node = focused_node(tree);
  if (node == nullptr) return std::nullopt;
  SwayFocus out;
  std::string id = text_of(*node, "app_id");
  // An XWayland window has no `app_id`, so its X11 class serves instead. If both are missing the
  // identifier is empty, yet the window is still returned.
  if (id.empty()) {
    if (const auto props = node->find("window_properties"); props != node->end() && props->is_object()) {
      id = text_of(*props, "class");
    }
  }
  out.xwayland = text_of(*node, "shell") == "xwayland";
  out.app.name = id;
  out.app.bundle_id = id;
  if (const auto pid = node->find("pid"); pid != node->end() && pid->is_number_integer()) {
    out.app.pid = pid->get<int32_t>();
  }
  if (const auto mode = node->find("fullscreen_mode"); mode != node->end() && mode->is_number_integer()) {
    out.fullscreen = mode->get<int>() != 0;
  }
  return out;
}

std::shared_ptr<Workspace> sway_workspace(std::string* why_not, std::chrono::milliseconds limit) {
  const char* socket = std::getenv("SWAYSOCK");
  if (socket == nullptr || *socket == '\0') {
    if (why_not) *why_not = "no sway IPC socket (SWAYSOCK is not set)";
    return nullptr;
  }
  // Sends a real tree request, so a socket file with no compositor behind it is turned down here.
  if (!ask(socket, GET_TREE, limit)) {
    if (why_not) *why_not = std::string("sway's IPC socket ") + socket + " does not answer";
    return nullptr;
  }
  return std::make_shared<SwayWorkspace>(socket, limit);
}

}  // namespace platform
