// The bridge: the loopback HTTP and WebSocket server that serves the embedded
// front end to every window and carries commands and events (docs/bridge.md).
//
//   auto bridge = host::Bridge::start(options);        // binds 127.0.0.1
//   (*bridge)->add_window("main");                     // makes the window's session secret
//   std::string url = *(*bridge)->page_url("main");    // address with a single-use launch token
//   (*bridge)->send_event(std::nullopt, "setting-changed", payload_json, "core");
//
// A window's session secret never leaves the process but as the page's
// HttpOnly cookie: the address a browser opens carries a launch token that
// works once, for a short time (BridgeLimits), and is exchanged by the first
// page load for the cookie (docs/bridge.md).
//
// The server runs on its own thread ("bridge"); every public function may be
// called from any thread. The callbacks in BridgeOptions run on the bridge
// thread and must not block: they hand work to the main loop or the runtime.
// The pieces: bridge_handlers.h (requests in, responses out), bridge_auth.h
// (secrets and launch tokens), bridge_session.h (one page's WebSocket) and
// bridge.cpp (the listener).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "host/assets.h"
#include "host/ipc.h"

namespace host {

struct TestControlReply {
  int status = 200;
  std::string body;  // JSON
};

// Budgets of the listener. The defaults are the program's; tests shorten them.
struct BridgeLimits {
  // How long a launch token (the `t` of a page address) may be exchanged.
  std::chrono::milliseconds launch_token_lifetime{60'000};
  // A connection that has not become a page's WebSocket is closed after this
  // long without a complete request (from its accept, or its last answer).
  // A request that has begun by then is on its way, not idle: it gets this
  // long again, from when the idle check finds it, to come whole.
  std::chrono::milliseconds unauthenticated_idle{3'000};
  // A page's WebSocket silent this long (no frame, no answer to a ping) is
  // closed; silent for half of it, it is pinged (browsers answer by themselves).
  std::chrono::milliseconds page_idle{300'000};
  // How often the bridge looks for connections past their idle limits: one
  // timer for all of them, rather than a timer re-armed on every read.
  std::chrono::milliseconds idle_check{1'000};
  // Connections that are not (yet) pages: in all, and from one peer address.
  // Over the cap, the oldest such connection makes room for the new one.
  size_t max_unauthenticated = 64;
  size_t max_unauthenticated_per_peer = 32;
  // Open page WebSockets in all.
  size_t max_pages = 64;
  // Bytes of page frames being read or parsed, all pages together (a frame
  // alone may be 4 MiB of text or 64 MiB of a raw body): beyond it pages wait
  // between chunks, but for the frame that began first (host/frame_budget.h).
  size_t frame_bytes_in_flight = 32u << 20;
  // Out of file descriptors: the accept loop waits this long, doubling up to
  // ten times as long, before it tries again.
  std::chrono::milliseconds accept_backoff{50};
};

struct BridgeOptions {
  uint16_t port = 0;  // 0: the system picks a free port
  EmbeddedFiles files;
  // Empty: the test-control channel does not exist.
  std::string test_control_token;

  std::function<void(Invocation, Responder)> on_invoke;
  // Calls the bridge's thread routes itself as they arrive, instead of
  // handing them to on_invoke: those route_here accepts (it is asked on the
  // bridge's thread) go to on_invoke_here, run there. A page's calls still
  // start in the order it sent them: while a call of the same page handed to
  // on_invoke is unanswered, every later one goes to on_invoke too. Nothing:
  // every call goes to on_invoke.
  std::function<bool(const Invocation&)> route_here;
  std::function<void(Invocation, Responder)> on_invoke_here;
  // A page raised an event: to the core's listeners and to `target` or every window.
  std::function<void(const std::string& source, const std::string& event, nlohmann::json payload,
                     std::optional<std::string> target)>
      on_emit;
  // A test-control request; answer through `done`, from any thread.
  std::function<void(const std::string& method, const std::string& path, const std::string& body,
                     std::function<void(TestControlReply)> done)>
      on_test_control;
  // The folder pages may read files from by path (the local-file protocol);
  // nothing: no folder. When set, local_file_allowed narrows it: it sees the
  // file's path below the folder, links resolved.
  std::function<std::optional<std::filesystem::path>()> local_file_root;
  std::function<bool(const std::filesystem::path& relative)> local_file_allowed;
  // Per window label: what its page's policy allows besides our own origin.
  std::map<std::string, PageSources> page_sources;
  BridgeLimits limits;
  // Time for launch tokens and idle limits; nothing: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Bridge {
 public:
  static common::Result<std::unique_ptr<Bridge>> start(BridgeOptions options);
  virtual ~Bridge() = default;

  virtual uint16_t port() const = 0;
  virtual std::string origin() const = 0;  // "http://127.0.0.1:<port>"

  // Makes the window's session secret (once per label) and answers a page
  // address for it, as page_url does.
  virtual std::string add_window(const std::string& label) = 0;
  // Forgets the secret and the window's launch tokens, and closes its pages.
  virtual void remove_window(const std::string& label) = 0;
  // A page address with a fresh launch token: it admits one page load, within
  // BridgeLimits::launch_token_lifetime. Nothing for an unknown window.
  virtual std::optional<std::string> page_url(const std::string& label) const = 0;
  // The window's page key (host/bridge_auth.h), made on the first call; from
  // then on the window's socket needs it. Nothing for an unknown window.
  virtual std::optional<std::string> page_key(const std::string& label) = 0;
  // The address without a token ("http://127.0.0.1:<port>/index.html?label=main").
  virtual std::optional<std::string> clean_page_url(const std::string& label) const = 0;

  // Sends an event to the pages of `target` (or of every window) that listen
  // to it. `payload_json` is serialised once by the caller. Pages that are
  // gone are skipped.
  virtual void send_event(const std::optional<std::string>& target, const std::string& event,
                          const std::string& payload_json, const std::string& source) = 0;

  // Open page connections of a window (for tests and the state dump).
  virtual size_t connection_count(const std::string& label) const = 0;
  // Open page connections of a window that listen to `event`; 0 once stopped.
  virtual size_t listening_pages(const std::string& label, const std::string& event) const = 0;
  // Page connections a window has ever opened: a page that loads again opens one more.
  virtual size_t connections_opened(const std::string& label) const = 0;
  // The most bytes of page frames read or parsed at one time, and now (for tests).
  virtual size_t frame_bytes_peak() const = 0;
  virtual size_t frame_bytes_held() const = 0;
  // Idle checks made so far (for tests: one that begins after a change of
  // the clock has seen it once the count has grown by two).
  virtual uint64_t idle_checks() const = 0;

  // Closes every connection and stops the server thread. Idempotent.
  virtual void stop() = 0;
};

}  // namespace host
