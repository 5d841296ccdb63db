// A browser as far as the program's loopback receivers can tell: raw TCP
// clients that send exactly the bytes a test gives and read everything the
// receiver answers, and the hop through the account service's sign-in page.
//
//   accounttest::RawClient client(port);
//   client.send(accounttest::callback_head("127.0.0.1:" + std::to_string(port), "/auth/callback?code=a&state=s"));
//   auto answer = client.read_to_end(3s);   // nothing: still open at the deadline
//
// Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/http_client.h"

namespace accounttest {

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Ends what this side sends (a browser that gives up mid-request).
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the receiver closes; nothing when it is still open at the deadline.
  std::optional<std::string> read_to_end(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string out;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      return out;  // closed (or reset): what arrived is the answer
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline std::string callback_head(const std::string& host, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

// True when nothing listens on the port any more.
inline bool refused(uint16_t port) {
  RawClient c(port);
  return !c.connected();
}

// GET the account service's sign-in page as a browser would, without
// following its redirect: the Location it answers (nothing for another reply).
inline std::optional<std::string> sign_in_redirect(const std::string& address, const std::string& ca_file) {
  common::http::ClientOptions options;
  options.ca_file = ca_file;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 10000;
  auto client = common::http::Client::create(options);
  if (!client) return std::nullopt;
  common::http::Request request;
  request.url = address;
  std::optional<std::string> location;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    auto values = head.values("location");
    if (head.status == 302 && values.size() == 1) location = std::string(values.front());
    return common::http::Flow::Stop;
  };
  (void)client->send(request, handlers);
  return location;
}

// "/auth/callback?..." and the port of a loopback redirect address.
struct LoopbackTarget {
  uint16_t port = 0;
  std::string target;
};
inline std::optional<LoopbackTarget> split_loopback(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  const size_t slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  return LoopbackTarget{static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size()))),
                        url.substr(slash)};
}

}  // namespace accounttest
