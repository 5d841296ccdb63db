// The loopback HTTP receiver behind a browser sign-in's redirect address: it
// accepts connections on 127.0.0.1, reads each request head, answers
// malformed or foreign requests with 400 and hands the first valid callback,
// with its still open connection, to the waiting task, which answers it later
// with the sign-in's page (account/callback_page.h).
//
//   auto listener = account::native_auth::LoopbackListener::bind_ephemeral();   // 127.0.0.1, port >= 1024
//   auto host = listener->host_value();                                         // "127.0.0.1:<port>"
//   auto got = account::native_auth::wait_for_callback(
//       std::move(*listener),
//       [&](std::string_view head) { return callback_code(head, *host, state); },
//       cancel_receiver, deadline);
//   if (!got) return got.error();     // "login_cancelled", "login_expired" or "native_auth_unavailable"
//   use(got->value);                  // the code; got->connection gets the page later
//
// Rules for every connection: a peer that is not on a loopback address is
// closed at once without an answer; the head must be complete (an empty line)
// within `head_budget` and 8,192 bytes, read one byte at a time and never
// beyond the empty line; a head the check refuses (or none in time) gets the
// 66-byte 400 answer within `reject_budget`, then the connection closes. The
// first head the check accepts wins; a later valid one is closed without an
// answer. Connections are served by one poll loop, so a slow or silent client
// delays nobody else; those still open when the wait ends are finished by the
// same rules on the blocking pool.
//
// Blocking: wait_for_callback holds its thread until it ends; call it on the
// blocking pool. The pure checks are any-thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/cancel_signal.h"
#include "common/result.h"
#include "platform/time_limit.h"

namespace account::native_auth {

inline constexpr std::string_view CALLBACK_PATH = "/auth/callback";
inline constexpr size_t MAX_HEAD_BYTES = 8192;
inline constexpr size_t MAX_CODE_BYTES = 2048;

// The answer to a refused request: status line, two header lines, no body.
inline constexpr std::string_view REJECTION_RESPONSE =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The parts of a well-formed request head that the callbacks read.
struct CallbackRequest {
  std::string target;  // as sent: path and query, still percent-encoded
  std::string host;    // the one Host header's value, surrounding whitespace removed
};

// The checks every callback passes: valid UTF-8 of 4 to 8,192 bytes ending in
// an empty line; the request line exactly "GET <target> HTTP/1.1" (single
// spaces); at least one header line, each with a ":"; no Transfer-Encoding;
// a Content-Length only when it is 0; exactly one Host. Nothing when any fails.
std::optional<CallbackRequest> read_callback_request(std::string_view head);

// True when `target` has no fragment and only bytes a browser puts in an
// address (printable ASCII, no space). Pure.
bool is_browser_target(std::string_view target);

// The authorization code of a valid sign-in callback for this attempt, or
// nothing: a well-formed head (above) whose Host equals `expected_host` byte
// for byte and whose target is "/auth/callback?" with no fragment and exactly
// two form-encoded pairs, "state" carrying `expected_state` and "code" 1 to
// 2,048 ASCII letters, digits, ".", "_" or "-" (after decoding). Pure.
std::optional<std::string> callback_code(std::string_view head, std::string_view expected_host,
                                         std::string_view expected_state);

// A connection a browser opened; closed when the object goes away. Move-only.
class BrowserConnection {
 public:
  BrowserConnection() = default;
  explicit BrowserConnection(int fd) : fd_(fd) {}
  BrowserConnection(BrowserConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BrowserConnection& operator=(BrowserConnection&& other) noexcept;
  BrowserConnection(const BrowserConnection&) = delete;
  BrowserConnection& operator=(const BrowserConnection&) = delete;
  ~BrowserConnection();

  // Writes `bytes` in full and shuts the sending side down, all within
  // `budget`; a failure or the end of the budget is ignored. Then closes.
  void respond(std::string_view bytes, std::chrono::milliseconds budget);
  void close();
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A listening TCP socket on 127.0.0.1, non-blocking. Move-only; closed when
// the object goes away.
class LoopbackListener {
 public:
  // Port 0 (the system chooses); "native_auth_unavailable" when binding fails
  // or the port is below 1024.
  static common::Result<LoopbackListener> bind_ephemeral();
  // A fixed port (0: any). Failures: "bind_failed" (the port is taken, or no
  // socket) and "setup_failed" (listening); the message is the system's text.
  static common::Result<LoopbackListener> bind_port(uint16_t port);

  LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>" read back from the socket; "native_auth_unavailable"
  // when it cannot be read.
  common::Result<std::string> host_value() const;
  int fd() const { return fd_; }
  void close();

 private:
  explicit LoopbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct ConnectionBudgets {
  std::chrono::milliseconds head_budget{2000};   // from the accept until the empty line
  std::chrono::milliseconds reject_budget{250};  // writing the 400 answer
};

// What a valid head yields (the code, the received address...).
using HeadCheck = std::function<std::optional<std::string>(std::string_view head)>;

struct ReceivedCallback {
  std::string value;              // what the check answered for the winning head
  BrowserConnection connection;   // still open; the caller answers it
};

// Serves the listener until a head passes `check`, `cancel` fires or
// `limit` passes (on the App's clock or in real time, whichever first), then
// closes the listener. The connections' budgets run on the same clock (and
// in real time) while the wait lasts; connections still open when it ends
// are finished in the background in real time. Failures: "login_cancelled"
// (the cancel signal), "login_expired" (the deadline), "native_auth_unavailable"
// (accepting connections failed for another reason than having none waiting).
common::Result<ReceivedCallback> wait_for_callback(LoopbackListener listener, HeadCheck check,
                                                   const CancelReceiver& cancel,
                                                   const platform::TimeLimit& limit, ConnectionBudgets budgets = {});
// The same with a real instant for the limit.
common::Result<ReceivedCallback> wait_for_callback(LoopbackListener listener, HeadCheck check,
                                                   const CancelReceiver& cancel,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   ConnectionBudgets budgets = {});

}  // namespace account::native_auth
