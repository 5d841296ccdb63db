#include "support/speed_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/tls_test_ca.h"

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr size_t PIECE_BYTES = 16 * 1024;
// A larger download request is cut to this size, whereas an upload announcing more than its own
// limit ends the connection unanswered.
constexpr uint64_t MAX_DOWN_BYTES = 200'000'000;
constexpr uint64_t MAX_UP_BYTES = 100'000'000;
// Bounds each blocking socket read and write, so an idle or stalled client gives its thread back.
constexpr int SOCKET_TIMEOUT_S = 10;

SSL_CTX* make_context(const IssuedCertificate& leaf) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("speed server: no TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* cert_bio = BIO_new_mem_buf(leaf.certificate_pem.data(), static_cast<int>(leaf.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(leaf.private_key_pem.data(), static_cast<int>(leaf.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // The chain stops at the first failure, so a null is not passed on. The context takes its own
  // references, which is why both objects are freed here either way.
  const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("speed server: the test certificate does not load");
  }
  return ctx;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method, path, query;
  uint64_t content_length = 0;
  bool close = false;
};

// The decimal value of `name` in a query ("bytes=5000&r=0.1"), or nothing.
std::optional<uint64_t> query_number(std::string_view query, std::string_view name) {
  // For "bytes=5000&r=0.1", `bytes` gives 5000 and `r` gives nothing, as '.' is no digit. The
  // first pair with the name decides, even when its value is bad.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    uint64_t v = 0;
    std::string_view digits = pair.substr(eq + 1);
    // Twelve digits reach 999,999,999,999 at most, so the sum below cannot overflow 64 bits.
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
  }
  return std::nullopt;
}

// Shares one link's rate between every connection: each piece reserves the
// next free slot of the link and waits for it.
class Pacer {
 public:
  // Bits become bytes: 8,000,000 bit/s is 1,000,000 bytes/s. Zero or less means no throttling.
  explicit Pacer(double bits_per_s) : bytes_per_s_(bits_per_s / 8) {}

  // When the piece of `bytes` may go; now for an unthrottled link.
  Clock::time_point reserve(size_t bytes) {
    const auto now = Clock::now();
    if (bytes_per_s_ <= 0) return now;
    std::lock_guard<std::mutex> lock(mu_);
    // An idle link does not bank its unused time.
    const auto start = std::max(next_, now);
    // At 1,000,000 bytes/s two pieces of 16,384 bytes reserved together on an idle link start at 0
    // and 16.384 ms. The caller gets its slot's start and sleeps outside this lock, so other
    // connections can queue behind it.
    next_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / bytes_per_s_));
    return start;
  }

 private:
  const double bytes_per_s_;
  std::mutex mu_;  // guards next_
  Clock::time_point next_{};
};

}  // namespace

struct SpeedServer::Impl {
  SpeedServerOptions options;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;
  Pacer down{0}, up{0};

  std::atomic<uint64_t> downloads{0}, uploads{0}, metas{0}, bytes_down{0}, bytes_up{0};

  std::mutex mu;  // guards everything below
  std::condition_variable cv;  // stopping, or a connection ended
  bool stopping = false;
  std::set<int> open_fds;
  size_t running = 0;  // connection threads not yet finished

  // `options` is declared before the pacers and so initialised first; they read the rates from it
  // because `o` has been moved from.
  Impl(SpeedServerOptions o) : options(std::move(o)), down(options.down_bits_per_s), up(options.up_bits_per_s) {}

  // Shutting the sockets down fails blocked TLS calls, notify_all ends paced waits, and the pipe
  // write ends the poll. The acceptor is joined before the count is awaited, since it alone raises
  // it; descriptors and context go last, when no thread uses them.
  ~Impl() {
    {
      std::unique_lock<std::mutex> lock(mu);
      stopping = true;
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    if (wake_pipe[1] >= 0) (void)::write(wake_pipe[1], "x", 1);
    if (acceptor.joinable()) acceptor.join();
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return running == 0; });
    }
    // The tests for -1 and null let a server whose constructor threw halfway be cleaned up by this
    // same path.
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake_pipe) {
      if (fd >= 0) ::close(fd);
    }
    if (ctx) SSL_CTX_free(ctx);
  }

  // Waits until `when` unless the server stops first; false when stopping.
  bool wait_until(Clock::time_point when) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, when, [&] { return stopping; });
    return !stopping;
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{SOCKET_TIMEOUT_S, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // A reply's head and body are separate writes: without this the body
      // waits for the client's delayed ACK of the head (40 ms a reply).
      const int no_delay = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
      std::lock_guard<std::mutex> lock(mu);
      // A connection accepted during shutdown would miss the destructor's pass over open_fds, so
      // it is closed here and never gets a thread.
      if (stopping) {
        ::close(fd);
        return;
      }
      // Listed and counted before the thread starts, otherwise the destructor could find zero
      // running and free what the thread is about to use.
      open_fds.insert(fd);
      ++running;
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // Outlives one request: bytes read beyond a head or body belong to the next.
      std::string pending;
      while (auto request = read_head(ssl, pending)) {
        if (!answer(ssl, *request, pending) || request->close) break;
      }
    }
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mu);
    open_fds.erase(fd);
    ::close(fd);
    --running;
    // Notified with mu still held: the destructor cannot see zero and destroy cv before this call
    // is done.
    cv.notify_all();
  }

  // The next request's head; what was read past it stays in `pending`.
  std::optional<Request> read_head(SSL* ssl, std::string& pending) {
    char buf[8192];
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > MAX_HEAD_BYTES) return std::nullopt;
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<size_t>(n));
    }
    // A view into `pending`, so everything kept is copied out before the erase at the end.
    std::string_view head(pending.data(), end);
    Request r;
    const size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    r.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string_view::npos) e = head.size();
      std::string_view h = head.substr(pos, e - pos);
      pos = e + 2;
      const size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name = lower(h.substr(0, colon));
      const std::string_view value = trim(h.substr(colon + 1));
      if (name == "content-length") r.content_length = query_number("v=" + std::string(value), "v").value_or(0);
      if (name == "connection" && lower(value) == "close") r.close = true;
    }
    pending.erase(0, end + 4);
    return r;
  }

  static bool write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Statuses other than 200 and 204 get the phrase "Not Found", which suits the 404 used below.
  // The access-control and timing headers let a page from another origin read the reply and its
  // Server-Timing; `extra` must be whole lines ending in CRLF.
  static std::string head(int status, std::string_view type, uint64_t length, std::string_view extra = {}) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : status == 204 ? " No Content" : " Not Found") +
                    "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Server-Timing\r\n"
                    "Timing-Allow-Origin: *\r\nCache-Control: no-store\r\n";
    if (!type.empty()) h += "Content-Type: " + std::string(type) + "\r\n";
    h += std::string(extra);
    h += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    return h;
  }

  // Answers one request; false when the connection is done for.
  bool answer(SSL* ssl, const Request& r, std::string& pending) {
    // Start of the duration a download reports in Server-Timing, which is taken before the head is
    // written, so pacing is not in it.
    const auto received = Clock::now();
    if (r.method == "OPTIONS") {
      // Every branch that replies first consumes the request's body; leftover bytes would be
      // parsed as the next head on this connection.
      return skip_body(ssl, r, pending, nullptr) &&
             write_all(ssl, head(204, "", 0,
                                 "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"
                                 "Access-Control-Max-Age: 600\r\n"));
    }
    if (r.method == "GET" && r.path == "/meta") {
      ++metas;
      const std::string body = options.meta.dump();
      return skip_body(ssl, r, pending, nullptr) && write_all(ssl, head(200, "application/json", body.size()) + body);
    }
    if (r.method == "GET" && r.path == "/__down") {
      ++downloads;
      if (!skip_body(ssl, r, pending, nullptr)) return false;
      // No valid `bytes` gives an empty body, and 300000000 gives 200000000. The capped value also
      // goes into Content-Length, so the client knows where the body ends.
      const uint64_t size = std::min(query_number(r.query, "bytes").value_or(0), MAX_DOWN_BYTES);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - received).count();
      char timing[96];
      std::snprintf(timing, sizeof timing, "Server-Timing: cfSpeedserver;dur=%.3f\r\n", ms);
      if (!write_all(ssl, head(200, "application/octet-stream", size, timing))) return false;
      static const std::string zeros(PIECE_BYTES, '\0');
      for (uint64_t sent = 0; sent < size;) {
        // A 40,000-byte download goes out as 16,384, 16,384 and 7,232 bytes, each waiting for its
        // own slot; bytes_down grows after a piece is written.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(PIECE_BYTES, size - sent));
        if (!wait_until(down.reserve(n)) || !write_all(ssl, std::string_view(zeros.data(), n))) return false;
        sent += n;
        bytes_down += n;
      }
      return true;
    }
    if (r.method == "POST" && r.path == "/__up") {
      ++uploads;
      if (r.content_length > MAX_UP_BYTES) return false;
      return skip_body(ssl, r, pending, &up) && write_all(ssl, head(200, "text/plain", 0));
    }
    return skip_body(ssl, r, pending, nullptr) && write_all(ssl, head(404, "text/plain", 0));
  }

  // Reads and drops the request's body, paced by `pacer` when given.
  bool skip_body(SSL* ssl, const Request& r, std::string& pending, Pacer* pacer) {
    uint64_t left = r.content_length;
    // With a length of 5000 and 3000 bytes pending, all 3000 go and 2000 are read from the socket;
    // with 6000 pending, 1000 stay as the next request's start.
    const size_t buffered = static_cast<size_t>(std::min<uint64_t>(left, pending.size()));
    pending.erase(0, buffered);
    left -= buffered;
    if (pacer) bytes_up += buffered;
    char buf[PIECE_BYTES];
    while (left > 0) {
      const int n = SSL_read(ssl, buf, static_cast<int>(std::min<uint64_t>(sizeof buf, left)));
      if (n <= 0) return false;
      // The next read waits for the link: the sender's buffers fill as a slow link's would.
      if (pacer && !wait_until(pacer->reserve(static_cast<size_t>(n)))) return false;
      left -= static_cast<uint64_t>(n);
      if (pacer) bytes_up += static_cast<uint64_t>(n);
    }
    return true;
  }
};

// SIGPIPE is ignored for the whole process, because writing to a client that has gone would
// otherwise kill it rather than return an error.
SpeedServer::SpeedServer(const TlsTestCa& ca, SpeedServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  ::signal(SIGPIPE, SIG_IGN);
  impl_->ctx = make_context(ca.issue_server_certificate());
  if (::pipe2(impl_->wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("speed server: pipe failed");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error("speed server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Last on purpose: the thread reads the sockets, pipe and context without a lock.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

SpeedServer::~SpeedServer() = default;

std::string SpeedServer::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
// These getters read atomics, so a test may call them in mid-transfer; the byte counts cover
// bodies, not heads or TLS framing.
uint64_t SpeedServer::downloads() const { return impl_->downloads; }
uint64_t SpeedServer::uploads() const { return impl_->uploads; }
uint64_t SpeedServer::metas() const { return impl_->metas; }
uint64_t SpeedServer::bytes_down() const { return impl_->bytes_down; }
uint64_t SpeedServer::bytes_up() const { return impl_->bytes_up; }

}  // namespace testkit
