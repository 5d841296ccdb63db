// The program's HTTP client: every outbound HTTP call goes through it, so time
// budgets, size limits, redirects, trust and the mapping of transport failures
// live in one place. Built on libcurl; one connection per call, nothing pooled.
// Redirects are not followed unless a client asks for them, and then never to
// another scheme.
//
//   common::http::ClientOptions options;
//   options.connect_timeout_ms = 5000;
//   options.total_timeout_ms = 12000;
//   auto client = common::http::Client::create(options);      // "client_unavailable" when it cannot
//   common::http::Request req;
//   req.url = base + "/api/session";
//   req.max_body_bytes = 4096;
//   req.headers.push_back({"Authorization", "Bearer " + credential, /*sensitive=*/true});
//   std::string body;
//   common::http::Handlers handlers;
//   handlers.on_head = [](const common::http::ResponseHead& head) {
//     return head.status == 200 ? common::http::Flow::Continue : common::http::Flow::Stop;
//   };
//   handlers.on_body = [&](std::string_view chunk) {
//     body.append(chunk);
//     return common::http::Flow::Continue;
//   };
//   auto outcome = client->send(req, handlers);               // Completed, Stopped or Cancelled
//
// A body too large to hold (a recording, a part of one) is streamed instead:
// the call reads it piece by piece while it sends, and tells how far it got.
//
//   req.body_stream = common::http::BodyStream{
//       .length = size,                                    // sent as "Content-Length"
//       .read = [&](std::span<char> into) { return file.read_some(into); }};
//   handlers.on_sent = [&](uint64_t sent, uint64_t length) { progress(sent, length); };
//   handlers.cancelled = [&] { return stop.load(); };      // the call ends within 50 ms
//
// Blocking: `send` returns when the reply ended, a handler stopped it, the
// cancellation check said so, or a budget ran out. It holds its thread for up
// to the whole budget: call it on the blocking pool, never on the main thread
// and not on a runtime worker (timers and events run there). A Client is
// immutable and may be shared by threads; handlers run on the calling thread.
//
// Trust: the system's certificate store, or the PEM file named by
// `ClientOptions::ca_file`, which only tests set (host::test_ca_file). The
// environment (SSL_CERT_FILE, SSL_CERT_DIR, CURL_CA_BUNDLE) is never read, so
// nothing outside the program can replace the store. Peer and host name
// verification are always on; there is no switch to turn them off.
//
// Failures are values with these codes:
//   "transport_timeout"   a time budget ran out (connecting, or the whole call)
//   "transport_connect"   no connection was made (refused, name lookup, TLS handshake, untrusted peer)
//   "transport_body"      the connection failed while a body was being sent or received, or a
//                         streamed body could not be read or ended early
//   "transport_failed"    anything else the transport reported
//   "response_too_large"  the reply body would go over `Request::max_body_bytes`
//   "insecure_url"        not an https address while the client is https-only; nothing was sent
//   "invalid_request"     a malformed method, header name or value (CR, LF or NUL), or both a body
//                         and a stream (or a stream without a reader); nothing was sent
// Messages name the failure; they never carry header values or bodies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace common::http {

struct Header {
  std::string name;
  std::string value;
  // A credential or token: never shown by any diagnostic of this client.
  bool sensitive = false;
};

// The largest piece of a streamed body asked for at once.
inline constexpr size_t STREAM_PIECE_BYTES = 262'144;

// A request body read while it is sent, so that it is never held whole. It
// goes out with "Content-Length: <length>", never in chunked coding; a
// request with a stream is not sent again, so it follows no redirect.
struct BodyStream {
  uint64_t length = 0;
  // Fills the front of `into` (at most STREAM_PIECE_BYTES) with the body's
  // next bytes and answers how many it wrote; 0 only at the end. An error, or
  // an end before `length` bytes, fails the call with "transport_body". Runs
  // on the calling thread; must not block for long (the cancellation check
  // waits for it).
  std::function<common::Result<size_t>(std::span<char> into)> read;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as is; nothing: no body (a POST then sends Content-Length: 0)
  std::optional<BodyStream> body_stream;  // instead of `body` ("invalid_request" with both)
  size_t max_body_bytes = 0;        // 0: no limit; a body of exactly the limit is accepted
};

struct ResponseHead {
  int status = 0;
  // In arrival order; names lower-case, values without the surrounding
  // whitespace HTTP allows.
  std::vector<std::pair<std::string, std::string>> headers;

  // Every value of a header (lower-case name).
  std::vector<std::string_view> values(std::string_view lower_name) const;
};

enum class Flow { Continue, Stop };

struct Handlers {
  // Once, when the final head arrived (interim 1xx heads are skipped). Stop
  // ends the call without reading the body.
  std::function<Flow(const ResponseHead&)> on_head;
  // Each piece of the body, in order, after on_head. Stop ends the call.
  std::function<Flow(std::string_view chunk)> on_body;
  // Polled during the call, at least every CANCEL_POLL (also while the
  // connection waits for the peer); true ends it at once, the connection cut.
  std::function<bool()> cancelled;
  // After each piece of a streamed body was read and handed to the
  // connection: the bytes handed over so far and the stream's length. Handed
  // over is not yet received: the count can reach the length while the last
  // bytes are still on their way.
  std::function<void(uint64_t sent, uint64_t length)> on_sent;
};

// The longest a call goes without asking Handlers::cancelled.
inline constexpr std::chrono::milliseconds CANCEL_POLL{50};

// How a call that did not fail ended.
enum class Outcome {
  Completed,  // the whole reply was received
  Stopped,    // a handler answered Stop
  Cancelled,  // the cancellation check answered true
};

struct ClientOptions {
  int64_t connect_timeout_ms = 10000;  // name lookup, TCP and TLS handshake; 0: libcurl's own (300 s)
  int64_t total_timeout_ms = 0;        // from the start until the last body byte; 0: none
  // The longest wait for the next bytes of the reply ("transport_timeout"
  // when it passes), noticed within about a second. 0: none.
  int64_t read_timeout_ms = 0;
  // Redirects followed, at most this many, and only to an address of the
  // request's own scheme (an https request is never redirected to http; such
  // a redirect fails the call with "transport_failed"). The heads of the
  // redirects are not shown to the handlers. 0: never followed, a 3xx reply
  // is an ordinary reply.
  int max_redirects = 0;
  // The receive buffer, and with it the largest piece handed to on_body
  // (libcurl takes 1 KiB to 10 MiB; 0: its own 16 KiB). Large transfers read
  // faster with a larger one.
  size_t receive_buffer_bytes = 0;
  bool https_only = true;              // false only for loopback servers of our own
  std::string ca_file;                 // tests only: a PEM bundle to trust instead of the system store
};

class Client {
 public:
  // Fails with "client_unavailable" when the HTTP library cannot start or
  // cannot speak TLS.
  static common::Result<Client> create(ClientOptions options = {});

  // Redirects are followed only as ClientOptions::max_redirects says.
  common::Result<Outcome> send(const Request& request, const Handlers& handlers) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

}  // namespace common::http
