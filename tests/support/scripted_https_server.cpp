/*
 * Answers HTTPS requests from scripted replies, with one thread accepting and one thread per
 * connection. The accept loop registers a socket and starts serve(), which does the TLS handshake,
 * reads and records one request, picks its reply and writes it out. Routes, log, open sockets and
 * flags sit behind one mutex, and the lock is not held while a socket is read or a handler runs.
 * One condition variable serves both tests waiting for requests and replies waiting out a delay.
 * Stopping first wakes whatever blocks, then joins the acceptor, then the connections, and only
 * then frees what they used.
 */
#include "support/scripted_https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/sha256.h"
#include "support/tls_test_ca.h"

namespace testkit {
namespace {

// Checked only while the blank line that ends the head is still missing, so a head completed by
// the read that crosses the limit is accepted.
constexpr size_t MAX_HEAD_BYTES = 64 * 1024;
// Limits only bodies kept in memory; a route in sink mode takes any length.
constexpr size_t MAX_REQUEST_BODY_BYTES = 64 * 1024 * 1024;
// Seconds that a single receive or send on a connection may block, so a silent client cannot hold
// its thread for good.
constexpr int SOCKET_TIMEOUT_S = 10;

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Parses the PEM texts from memory and returns a context that the caller must free. A certificate
// or key that fails to parse or load frees the context and throws.
SSL_CTX* make_context(const IssuedCertificate& leaf) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("scripted server: no TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* cert_bio = BIO_new_mem_buf(leaf.certificate_pem.data(), static_cast<int>(leaf.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(leaf.private_key_pem.data(), static_cast<int>(leaf.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context took its own references, so both are released on success and failure alike; the
  // free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("scripted server: the test certificate does not load");
  }
  return ctx;
}

}  // namespace

ScriptedReply ScriptedReply::json(int status, const nlohmann::json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

ScriptedReply ScriptedReply::text(int status, std::string content_type, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

ScriptedReply ScriptedReply::json_of_size(int status, const nlohmann::json& body, size_t size) {
  ScriptedReply r = json(status, body);
  // Without this check the subtraction below would wrap around to a huge count.
  if (r.body.size() > size) throw std::logic_error("json_of_size: the value alone is larger than the size");
  // JSON allows trailing spaces, so the text still parses: {"a":1} is 7 bytes, and a size of 10
  // adds three spaces.
  r.body.append(size - r.body.size(), ' ');
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    // An exact comparison: read_request() stores names in lower case, so a name asked for with
    // capitals is not found.
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

struct ScriptedHttpsServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  // stop() writes one byte here to wake the accept loop, which otherwise polls without a timeout.
  int wake_pipe[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable cv;  // requests arrived, or stopping
  bool stopping = false;
  // A count rather than a flag: each reply remembers the value it began with, so replies begun
  // after a hurry keep their delays.
  uint64_t hurries = 0;  // how often hurry() was called
  // A key looks like "GET /api/session". A drained queue stays in the map as an empty deque, so
  // finding the key does not mean a reply is left.
  std::map<std::string, std::deque<ScriptedReply>> queues;  // "METHOD path"
  std::map<std::string, BodySink> sinks;                    // "METHOD path"
  std::map<std::string, ScriptedReply> standing;            // "METHOD path"
  Handler fallback;
  std::function<void(const RecordedRequest&, const ScriptedReply&)> listener;
  std::vector<RecordedRequest> log;
  // Finished threads stay here, still joinable, until stop() joins them.
  std::vector<std::thread> connections;
  std::set<int> open_fds;

  // Also runs when the server's constructor throws partway, which is why stop() checks for
  // descriptors still at -1, an acceptor never started and a null context.
  ~Impl() { stop(); }

  // Ends every connection and joins every thread; the first call does the work.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
      // Shutting down wakes a thread blocked on the socket but keeps the descriptor number taken;
      // serve() does the closing.
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    if (wake_pipe[1] >= 0) (void)::write(wake_pipe[1], "x", 1);
    // The acceptor is the one thread that adds connections, so once it is joined the list can no
    // longer grow.
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu);
      // The threads are taken out under the lock but joined without it, because serve() needs the
      // same lock to finish.
      threads.swap(connections);
    }
    // Handlers and listeners run on these threads, so stop() must not be called from one: the
    // thread would be waiting for itself.
    for (auto& t : threads) t.join();
    if (listen_fd >= 0) ::close(listen_fd);
    listen_fd = -1;
    for (int& fd : wake_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // Freed last, since a connection thread creates its TLS session from this context.
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
  }

  // Waits `d` unless the server stops first, or a hurry came after
  // `hurried` (the count a reply began with); false when stopping.
  bool pause(std::chrono::milliseconds d, std::optional<uint64_t> hurried = std::nullopt) {
    std::unique_lock<std::mutex> lock(mu);
    if (d.count() > 0) {
      // The condition is tested before sleeping, so an earlier hurry counts too: a reply that
      // began at 2 and finds 3 skips this wait and its later ones. Without a count, as for a
      // sink's pause, only stopping cuts the wait short.
      cv.wait_for(lock, d, [&] { return stopping || (hurried && hurries != *hurried); });
    }
    return !stopping;
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listening socket, so stopping wins over a client that is still
      // waiting to be accepted.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      timeval tv{SOCKET_TIMEOUT_S, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // A reply's head and body are separate writes: without this the body
      // waits for the client's delayed ACK of the head (40 ms a reply).
      const int no_delay = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
      std::lock_guard<std::mutex> lock(mu);
      // stop() may have gone through open_fds already, and a socket added now would never be shut
      // down. Testing under the lock that also covers the insert closes that gap.
      if (stopping) {
        ::close(fd);
        return;
      }
      // Added before the thread starts; serve() needs this lock to remove the entry, so it cannot
      // do so too early.
      open_fds.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Whether to send the TLS close notice. Leaving it out lets the client tell a cut connection
    // from a finished one.
    bool polite_close = true;
    if (SSL_accept(ssl) == 1) {
      auto request = read_request(ssl);
      if (request) polite_close = answer(ssl, *request);
    } else {
      polite_close = false;  // the client refused the handshake (an untrusted certificate)
    }
    if (polite_close) SSL_shutdown(ssl);
    // SSL_set_fd leaves the socket with its caller, so freeing the session does not close it.
    SSL_free(ssl);
    {
      std::lock_guard<std::mutex> lock(mu);
      // Removed before closing: once closed, the number can be handed to a new connection, and
      // that entry must not be the one erased.
      open_fds.erase(fd);
    }
    ::close(fd);
  }

  // Returns nothing when the client breaks off, the request line lacks its two spaces, or a kept
  // body is too large. The connection then ends without a reply.
  std::optional<RecordedRequest> read_request(SSL* ssl) {
    std::string data;
    char buf[16384];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<size_t>(n));
      // Searches all the data again, so a terminator split across two reads is still found.
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos && data.size() > MAX_HEAD_BYTES) return std::nullopt;
    }
    RecordedRequest r;
    std::string_view head(data.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    // With no space at all, sp1 + 1 wraps to 0 and this search fails too; the check below rejects
    // both cases.
    size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    r.method = std::string(request_line.substr(0, sp1));
    r.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    // "/a?x=1" gives path "/a" and query "x=1"; without a "?" the path is the whole target.
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The head was cut before its final blank line, so the last header has no line end of its
      // own.
      if (e == std::string_view::npos) e = head.size();
      std::string_view line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        r.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
      }
      pos = e + 2;
    }
    // A request without Content-Length counts as having no body.
    uint64_t length = 0;
    if (auto cl = r.header("content-length")) length = std::stoull(*cl);
    std::optional<BodySink> sink;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = sinks.find(r.method + " " + r.path);
      // Copied so that the body is read without the lock; a sink replaced meanwhile does not
      // affect this request.
      if (it != sinks.end()) sink = it->second;
    }
    if (sink) {
      // The read that completed the head may have brought body bytes along; they start 4 bytes
      // after head_end, past the blank line.
      if (!sink_body(ssl, r, *sink, std::string_view(data).substr(head_end + 4), length)) return std::nullopt;
    } else {
      if (length > MAX_REQUEST_BODY_BYTES) return std::nullopt;
      r.body = data.substr(head_end + 4);
      while (r.body.size() < length) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        r.body.append(buf, static_cast<size_t>(n));
      }
      // Drops anything received beyond the announced length.
      r.body.resize(length);
      r.body_bytes = length;
      r.body_sha256 = common::sha256_hex(r.body);
    }
    // Recorded before the reply is chosen, so a test may see the request while its client is still
    // waiting.
    record(r);
    return r;
  }

  void record(const RecordedRequest& r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(r);
    }
    cv.notify_all();
  }

  // Reads a body of `length` bytes (`first` of it already read) counting and
  // hashing it; false, with the request recorded as incomplete, when it
  // breaks off.
  bool sink_body(SSL* ssl, RecordedRequest& r, const BodySink& sink, std::string_view first, uint64_t length) {
    common::Sha256 hash;
    const auto take = [&](std::string_view bytes) {
      // Clips to what is still due: with 90 of 100 bytes taken, a block of 25 counts for 10.
      bytes = bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), length - r.body_bytes)));
      hash.update(bytes);
      r.body_bytes += bytes.size();
    };
    take(first);
    bool paused = false;
    std::vector<char> buf(256 * 1024);
    while (r.body_bytes < length) {
      if (!paused && sink.pause_after_bytes && r.body_bytes >= *sink.pause_after_bytes) {
        paused = true;
        // Only a stopping server gives false here; the body then stays incomplete.
        if (!pause(sink.pause)) break;
      }
      size_t want = buf.size();
      if (!paused && sink.pause_after_bytes && *sink.pause_after_bytes > r.body_bytes) {
        // Asks for no more than is left before the pause: at 262144 bytes with a pause after
        // 300000, it reads at most 37856. Bytes that came with the head are counted at once and
        // may already pass that point.
        want = static_cast<size_t>(std::min<uint64_t>(want, *sink.pause_after_bytes - r.body_bytes));
      }
      const int n = SSL_read(ssl, buf.data(), static_cast<int>(want));
      if (n <= 0) break;
      take(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    r.body_sha256 = hash.hex();
    r.complete = r.body_bytes == length;
    // A complete body is recorded by read_request(), so recording only the broken-off one here
    // keeps each request in the log once.
    if (!r.complete) record(r);
    return r.complete;
  }

  ScriptedReply reply_for(const RecordedRequest& r) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = queues.find(r.method + " " + r.path);
      if (it != queues.end() && !it->second.empty()) {
        // A queued reply is used up by one request, while the standing reply below is copied and
        // stays.
        ScriptedReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      if (auto standing_reply = standing.find(r.method + " " + r.path); standing_reply != standing.end()) {
        return standing_reply->second;
      }
      handler = fallback;
    }
    // Called without the lock, so a handler may use the server's own members, for example to
    // enqueue a reply.
    if (handler) return handler(r);
    return ScriptedReply::json(404, {{"error", "not_found"}});
  }

  static bool write_all(SSL* ssl, std::string_view bytes) {
    // SSL_write must not be called with zero bytes, so empty input succeeds without a call.
    while (!bytes.empty()) {
      int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Writes the reply; false when the connection must be cut rather than closed.
  bool answer(SSL* ssl, const RecordedRequest& request) {
    ScriptedReply reply = reply_for(request);
    std::function<void(const RecordedRequest&, const ScriptedReply&)> heard;
    uint64_t hurried = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      heard = listener;
      // Read before the listener runs, so a hurry() made from the listener already applies to this
      // reply.
      hurried = hurries;
    }
    if (heard) heard(request, reply);
    if (!pause(reply.delay, hurried)) return false;
    // Comes after the listener and the delay, so a dropped request is still heard and its client
    // waits the delay out first.
    if (reply.drop_without_reply) return false;

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? reason_phrase(reply.status) : reply.reason) + "\r\n";
    if (reply.content_type) head += "Content-Type: " + *reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      const size_t length = reply.body_file ? static_cast<size_t>(reply.body_file->length) : reply.body.size();
      // A declared length changes only this line, not the bytes sent; a chunked reply ignores it.
      head += "Content-Length: " + std::to_string(reply.declared_length.value_or(length)) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!write_all(ssl, head)) return false;

    // The body's bytes [at, at + n): from the reply, or read from its file.
    const size_t total = reply.body_file ? static_cast<size_t>(reply.body_file->length) : reply.body.size();
    std::string file_buffer;
    int file_fd = -1;
    if (reply.body_file) {
      file_fd = ::open(reply.body_file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file_fd < 0) return false;
    }
    // Closes the body's file on every return path below.
    struct CloseFd {
      int fd;
      ~CloseFd() {
        if (fd >= 0) ::close(fd);
      }
    } close_file{file_fd};
    // For a file body the view points into file_buffer, so it holds only until the next call.
    auto bytes_at = [&](size_t at, size_t n) -> std::optional<std::string_view> {
      if (!reply.body_file) return std::string_view(reply.body.data() + at, n);
      file_buffer.resize(n);
      size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(file_fd, file_buffer.data() + got, n - got,
                                  static_cast<off_t>(reply.body_file->offset + at + got));
        // Zero means the file ends before the promised length; the connection is then cut, as on a
        // read error.
        if (r <= 0) return std::nullopt;
        got += static_cast<size_t>(r);
      }
      return std::string_view(file_buffer);
    };
    // A file goes out in 1 MiB pieces to bound memory, a body in memory as one piece.
    const size_t default_piece = reply.body_file ? size_t(1) << 20 : std::max<size_t>(total, 1);
    const size_t piece = reply.piece_bytes == 0 ? default_piece : reply.piece_bytes;
    size_t sent = 0;
    while (sent < total) {
      // No pause before the first piece; the reply's own delay has already covered that.
      if (sent > 0 && !pause(reply.piece_delay, hurried)) return false;
      size_t n = std::min(piece, total - sent);
      // With pieces of 1000 and a drop after 2500, two pieces go out whole, the third is cut to
      // 500 bytes and the connection ends. A drop after 0 sends the head alone.
      if (reply.drop_after_body_bytes && sent + n >= *reply.drop_after_body_bytes) {
        n = *reply.drop_after_body_bytes - sent;
        auto part = bytes_at(sent, n);
        if (!part) return false;
        if (reply.chunked && n > 0) {
          char size_line[32];
          // Announces all the remaining bytes as one chunk, so the chunk is left unfinished and
          // the client cannot take the body for complete.
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", total - sent);
          (void)write_all(ssl, size_line);
        }
        (void)write_all(ssl, *part);
        return false;
      }
      auto part = bytes_at(sent, n);
      if (!part) return false;
      if (reply.chunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        if (!write_all(ssl, size_line) || !write_all(ssl, *part) || !write_all(ssl, "\r\n")) return false;
      } else if (!write_all(ssl, *part)) {
        return false;
      }
      sent += n;
    }
    // Reached when the body is empty or shorter than the drop point: everything was sent, but the
    // connection is still cut and a chunked body gets no final chunk.
    if (reply.drop_after_body_bytes) return false;
    if (reply.chunked && !write_all(ssl, "0\r\n\r\n")) return false;
    return true;
  }
};

ScriptedHttpsServer::ScriptedHttpsServer(const TlsTestCa& ca) : impl_(std::make_unique<Impl>()) {
  // A client that stops reading mid-body (as the code under test does on
  // purpose) must cost the server a failed write, not the test process.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->ctx = make_context(ca.issue_server_certificate());
  if (::pipe(impl_->wake_pipe) != 0) throw std::runtime_error("scripted server: pipe failed");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  addr.sin_port = 0;
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, when all that the loop reads is set. It captures the Impl pointer, which stays
  // the same for the server's life.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Defined here, where Impl is a complete type, as unique_ptr needs to destroy it; that destruction
// runs stop().
ScriptedHttpsServer::~ScriptedHttpsServer() = default;

void ScriptedHttpsServer::stop() { impl_->stop(); }

// Needs no lock: the port is set before the accept thread starts and not changed afterwards.
uint16_t ScriptedHttpsServer::port() const { return impl_->port; }

std::string ScriptedHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

void ScriptedHttpsServer::enqueue(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queues[method + " " + path].push_back(std::move(reply));
}

void ScriptedHttpsServer::sink_bodies(const std::string& method, const std::string& path, BodySink sink) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Applies to requests whose head is read from now on; a body already being received keeps the
  // mode it started with.
  impl_->sinks[method + " " + path] = std::move(sink);
}

void ScriptedHttpsServer::set_standing(const std::string& method, const std::string& path,
                                       std::optional<ScriptedReply> reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (reply) {
    impl_->standing.insert_or_assign(method + " " + path, std::move(*reply));
  } else {
    impl_->standing.erase(method + " " + path);
  }
}

void ScriptedHttpsServer::set_fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // An empty handler brings the default 404 back.
  impl_->fallback = std::move(handler);
}

void ScriptedHttpsServer::set_reply_listener(std::function<void(const RecordedRequest&, const ScriptedReply&)> listener) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->listener = std::move(listener);
}

std::vector<RecordedRequest> ScriptedHttpsServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

size_t ScriptedHttpsServer::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log.size();
}

bool ScriptedHttpsServer::wait_for_requests(size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Counts the log as it stands, so clear_requests() starts the count over, and a sunk body that
  // broke off counts too.
  return impl_->cv.wait_for(lock, deadline, [&] { return impl_->log.size() >= count; });
}

void ScriptedHttpsServer::hurry() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Changed under the lock, so a pause between testing its condition and falling asleep cannot
    // miss it.
    ++impl_->hurries;
  }
  impl_->cv.notify_all();
}

void ScriptedHttpsServer::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace testkit
