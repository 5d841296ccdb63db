#include "account/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "account/codes.h"
#include "account/url_form.h"
#include "common/utf8.h"
#include "host/runtime.h"

namespace account::native_auth {
namespace {

using Clock = std::chrono::steady_clock;

common::Error coded(const char* code) { return common::Error::code_only(code); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_code(std::string_view code) {
  if (code.empty() || code.size() > MAX_CODE_BYTES) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

bool peer_is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// The connections one poll loop serves, their budgets on the wait's clock
// (and in real time, whichever runs out first). Owned by one thread at a time.
class ConnectionSet {
 public:
  ConnectionSet(HeadCheck check, ConnectionBudgets budgets, const platform::Clock* clock)
      : check_(std::move(check)), budgets_(budgets), clock_(clock) {}
  ~ConnectionSet() {
    for (auto& c : conns_) close_fd(c.fd);
  }
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  bool empty() const { return conns_.empty(); }

  void add(int fd) { conns_.push_back(Conn{fd, false, {}, platform::TimeLimit(clock_, budgets_.head_budget), 0}); }

  // From now on the budgets run in real time alone, each with what it had
  // left: the set outlives the wait, and the clock may not.
  void leave_clock() {
    for (auto& c : conns_) c.until = platform::TimeLimit(nullptr, c.until.left());
    clock_ = nullptr;
  }

  // One entry per connection, in order, appended to `fds`.
  void fill(std::vector<pollfd>& fds) const {
    for (const auto& c : conns_) fds.push_back({c.fd, static_cast<short>(c.rejecting ? POLLOUT : POLLIN), 0});
  }

  // When to look at the budgets again: the nearest end, or a slice later
  // when a budget's clock is not real time.
  Clock::time_point next_deadline() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : conns_) next = std::min(next, c.until.wake_by());
    return next;
  }

  // Moves every connection on by what poll reported for it (`events` holds
  // one entry per connection, in order) and by the clock. The first head the
  // check accepts is answered as the winner while `want_winner`; otherwise
  // such a connection is closed without an answer.
  std::optional<ReceivedCallback> advance(const pollfd* events, bool want_winner) {
    std::optional<ReceivedCallback> winner;
    const size_t count = conns_.size();
    for (size_t i = 0; i < count; ++i) {
      Conn& c = conns_[i];
      const short revents = events != nullptr ? events[i].revents : 0;
      if (c.rejecting) {
        if (revents != 0) write_rejection(c);
      } else if (revents != 0) {
        auto value = read_head(c);
        if (value) {
          if (want_winner && !winner) {
            winner = ReceivedCallback{std::move(*value), BrowserConnection(c.fd)};
            c.fd = -1;  // belongs to the waiting task now
          } else {
            close_fd(c.fd);
          }
        }
      }
      if (c.fd >= 0 && c.until.passed()) {
        if (c.rejecting) {
          close_fd(c.fd);
        } else {
          start_rejection(c);  // no complete head in time
        }
      }
    }
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.fd < 0; }),
                 conns_.end());
    return winner;
  }

 private:
  struct Conn {
    int fd = -1;
    bool rejecting = false;
    std::string head;
    platform::TimeLimit until;  // the head budget, then the reject budget
    size_t sent = 0;          // bytes of the rejection written
  };

  // Reads what is there, one byte per read, never beyond the empty line.
  // Answers the check's value once a head passed it; starts the rejection
  // when the head is refused, ends early or the peer fails.
  std::optional<std::string> read_head(Conn& c) {
    while (true) {
      char byte = 0;
      const ssize_t n = ::recv(c.fd, &byte, 1, 0);
      if (n == 1) {
        c.head.push_back(byte);
        const bool complete = c.head.size() >= 4 && c.head.compare(c.head.size() - 4, 4, "\r\n\r\n") == 0;
        if (!complete && c.head.size() < MAX_HEAD_BYTES) continue;
        auto value = check_(c.head);
        if (!value) start_rejection(c);
        return value;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
      start_rejection(c);  // the peer closed or the read failed: no head
      return std::nullopt;
    }
  }

  void start_rejection(Conn& c) {
    c.rejecting = true;
    c.sent = 0;
    c.until = platform::TimeLimit(clock_, budgets_.reject_budget);
    write_rejection(c);
  }

  void write_rejection(Conn& c) {
    while (c.sent < REJECTION_RESPONSE.size()) {
      const ssize_t n = ::send(c.fd, REJECTION_RESPONSE.data() + c.sent, REJECTION_RESPONSE.size() - c.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_fd(c.fd);  // the peer is gone; nothing more to tell it
      return;
    }
    ::shutdown(c.fd, SHUT_WR);
    close_fd(c.fd);
  }

  HeadCheck check_;
  ConnectionBudgets budgets_;
  const platform::Clock* clock_;  // null: real time alone
  std::vector<Conn> conns_;
};

// Finishes connections that were still open when the wait ended: refused
// heads still get their 400, valid ones are closed without an answer. Every
// connection ends within its budgets, so this ends too.
void finish_in_background(std::shared_ptr<ConnectionSet> set) {
  set->leave_clock();
  host::runtime::spawn_blocking([set = std::move(set)] {
    std::vector<pollfd> fds;
    while (!set->empty()) {
      fds.clear();
      set->fill(fds);
      const int timeout = poll_timeout_ms(Clock::now(), set->next_deadline());
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      set->advance(fds.data(), /*want_winner=*/false);
    }
  });
}

// Accepts every connection waiting; false when accepting failed for another
// reason than having none left.
bool accept_waiting(int listener_fd, ConnectionSet& set) {
  while (true) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // A connection the peer dropped before we took it, or a signal: nothing lost.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return false;
    }
    if (!peer_is_loopback(peer)) {
      ::close(fd);
      continue;
    }
    set.add(fd);
  }
}

}  // namespace

std::optional<CallbackRequest> read_callback_request(std::string_view head) {
  if (head.size() < 4 || head.size() > MAX_HEAD_BYTES) return std::nullopt;
  if (head.substr(head.size() - 4) != "\r\n\r\n") return std::nullopt;
  if (!common::is_valid_utf8(head)) return std::nullopt;

  const size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  // Exactly three parts at single spaces: two spaces in a row make an empty part.
  const size_t first = request_line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = request_line.find(' ', first + 1);
  if (second == std::string_view::npos || request_line.find(' ', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (request_line.substr(0, first) != "GET" || request_line.substr(second + 1) != "HTTP/1.1") return std::nullopt;

  CallbackRequest request;
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  std::optional<std::string> host;
  size_t header_lines = 0;
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    ++header_lines;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The name as sent: a line that starts with a space names no known header.
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equals_ignoring_ascii_case(name, "transfer-encoding")) return std::nullopt;
    if (equals_ignoring_ascii_case(name, "content-length")) {
      if (trim(value) != "0") return std::nullopt;
    } else if (equals_ignoring_ascii_case(name, "host")) {
      if (host) return std::nullopt;  // two Host lines leave it open which one the browser meant
      host = std::string(trim(value));
    }
  }
  if (header_lines == 0 || !host) return std::nullopt;
  request.host = std::move(*host);
  return request;
}

bool is_browser_target(std::string_view target) {
  // Controls and raw bytes above ASCII never come from a browser's address bar.
  return std::none_of(target.begin(), target.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '#' || b < 0x21 || b > 0x7E;
  });
}

std::optional<std::string> callback_code(std::string_view head, std::string_view expected_host,
                                         std::string_view expected_state) {
  auto request = read_callback_request(head);
  if (!request) return std::nullopt;
  const std::string& target = request->target;
  constexpr std::string_view PREFIX = "/auth/callback?";
  if (target.compare(0, PREFIX.size(), PREFIX) != 0) return std::nullopt;
  if (request->host != expected_host || !is_browser_target(target)) return std::nullopt;

  const auto pairs = decode_form_pairs(std::string_view(target).substr(PREFIX.size()));
  if (pairs.size() != 2) return std::nullopt;
  const std::string* code = nullptr;
  size_t states = 0;
  for (const auto& [name, value] : pairs) {
    if (name == "state") {
      if (value != expected_state) return std::nullopt;
      ++states;
    } else if (name == "code") {
      if (code != nullptr) return std::nullopt;
      code = &value;
    }
  }
  if (states != 1 || code == nullptr || !valid_code(*code)) return std::nullopt;
  return *code;
}

BrowserConnection& BrowserConnection::operator=(BrowserConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

BrowserConnection::~BrowserConnection() { close(); }

void BrowserConnection::close() { close_fd(fd_); }

void BrowserConnection::respond(std::string_view bytes, std::chrono::milliseconds budget) {
  if (fd_ < 0) return;
  const auto until = Clock::now() + budget;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto now = Clock::now();
      if (now >= until) break;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, poll_timeout_ms(now, until)) < 0 && errno != EINTR) break;
      continue;
    }
    break;  // the browser went away; nothing else to tell it
  }
  if (sent == bytes.size()) ::shutdown(fd_, SHUT_WR);
  close();
}

common::Result<LoopbackListener> LoopbackListener::bind_port(uint16_t port) {
  // The system's own words for the failure; the code names the step.
  auto failure = [](const char* code) {
    const int e = errno;
    return common::Error(code, std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("bind_failed");
  if (port != 0) {
    // A fixed port must be usable again while connections of its last use linger.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    auto e = failure("bind_failed");
    ::close(fd);
    return e;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    auto e = failure("setup_failed");
    ::close(fd);
    return e;
  }
  return LoopbackListener(fd, ntohs(bound.sin_port));
}

common::Result<LoopbackListener> LoopbackListener::bind_ephemeral() {
  auto listener = bind_port(0);
  if (!listener) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  if (listener->port() < 1024) return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  return listener;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() { close_fd(fd_); }

common::Result<std::string> LoopbackListener::host_value() const {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0 || bound.sin_family != AF_INET) {
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text) == nullptr) {
    return coded(codes::NATIVE_AUTH_UNAVAILABLE);
  }
  return std::string(text) + ":" + std::to_string(ntohs(bound.sin_port));
}

common::Result<ReceivedCallback> wait_for_callback(LoopbackListener listener, HeadCheck check,
                                                   const CancelReceiver& cancel, Clock::time_point deadline,
                                                   ConnectionBudgets budgets) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return wait_for_callback(std::move(listener), std::move(check), cancel, platform::TimeLimit(nullptr, left), budgets);
}

common::Result<ReceivedCallback> wait_for_callback(LoopbackListener listener, HeadCheck check,
                                                   const CancelReceiver& cancel, const platform::TimeLimit& limit,
                                                   ConnectionBudgets budgets) {
  auto set = std::make_shared<ConnectionSet>(std::move(check), budgets, limit.clock());
  std::optional<common::Result<ReceivedCallback>> outcome;
  std::vector<pollfd> fds;
  while (!outcome) {
    if (cancel.cancelled()) {
      outcome = coded(codes::LOGIN_CANCELLED);
      break;
    }
    if (limit.passed()) {
      outcome = coded(codes::LOGIN_EXPIRED);
      break;
    }
    // The wait's limit and the connections' budgets are looked at every slice.
    const auto now = Clock::now();
    fds.clear();
    fds.push_back({cancel.wake_fd(), POLLIN, 0});
    fds.push_back({listener.fd(), POLLIN, 0});
    set->fill(fds);
    const int timeout = poll_timeout_ms(now, std::min(now + limit.next_slice(), set->next_deadline()));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      outcome = coded(codes::NATIVE_AUTH_UNAVAILABLE);
      break;
    }
    // Connections first: the entries after the first two belong to them, and
    // accepting below adds new ones that have no entry yet.
    if (auto winner = set->advance(fds.data() + 2, /*want_winner=*/true)) {
      outcome = std::move(*winner);
      break;
    }
    if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !accept_waiting(listener.fd(), *set)) {
      outcome = coded(codes::NATIVE_AUTH_UNAVAILABLE);
    }
  }
  // Later browser requests find no listener.
  listener.close();
  if (!set->empty()) finish_in_background(std::move(set));
  return std::move(*outcome);
}

}  // namespace account::native_auth
