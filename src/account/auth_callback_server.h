// The auxiliary callback receiver: a redirect target on the fixed address
// http://127.0.0.1:17632/auth/callback for a browser flow driven by whoever
// takes the received address. Nothing of the program's own sign-in goes
// through it.
//
//   auto receiver = auth.callback_receiver;                 // one per sign-in state (account/native_auth.h)
//   auto address = receiver->start(sink);                  // "http://127.0.0.1:17632/auth/callback"
//   ... the browser comes back; sink(url) runs ("auth-oauth-callback") ...
//   auto url = receiver->take_url();                       // once; then nothing
//
// A started receiver serves its port on the blocking pool until one
// well-formed callback arrives: GET "/auth/callback" (any query, no fragment)
// over HTTP/1.1 with the Host "127.0.0.1:<port>", its head complete within
// 2 s. Anything else gets 400 and the receiver keeps waiting. The first
// well-formed callback is remembered as "http://127.0.0.1:<port>" + its target
// exactly as sent, announced, and answered with the success page; then the
// port closes. Without a callback the port is given back after 600 s, or at
// once by stop(). Only a received callback is ever answered with the page.
//
// start and take_url are quick (a bind, a spawn); any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/callback_listener.h"
#include "platform/clock.h"
#include "common/result.h"

namespace account::auth_callback {

inline constexpr uint16_t PORT = 17632;

struct ReceiverSettings {
  uint16_t port = PORT;                           // 0: any free port (tests)
  native_auth::ConnectionBudgets connection;      // per browser connection
  std::chrono::milliseconds wait_limit{600'000};  // then the port is given back
  // The clock wait_limit runs on besides real time (the App's; null: real time alone).
  std::shared_ptr<const platform::Clock> clock;
  std::chrono::milliseconds page_budget{2000};    // writing the page
  // Called once when the receiver has ended (tests); no lock held.
  std::function<void()> finished;
};

// Told the received address, once per receiver ("auth-oauth-callback").
using UrlSink = std::function<void(const std::string& url)>;

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  // Forgets any received address, binds the port and starts the receiver;
  // answers "http://127.0.0.1:<port>/auth/callback". Failures (as the message):
  // "auth callback port unavailable: <system text>" when the port is taken (a
  // receiver started earlier keeps waiting), "auth callback listener setup
  // failed: <system text>". The waiting task keeps this object alive.
  common::Result<std::string> start(UrlSink sink, ReceiverSettings settings = {});

  // The last received address, handed out once.
  std::optional<std::string> take_url();

  // Ends a waiting receiver at once (program exit); nothing when none waits.
  void stop();

 private:
  // The last received address. Each start clears it, a received callback
  // replaces it, take_url empties it. Taken alone.
  std::mutex url_mu_;
  std::optional<std::string> url_;

  // The cancel signal of the receiver that waits now, for stop(). At most one
  // receiver can hold the port, so one slot suffices. Written by start and by
  // the ending receiver (only its own entry, by serial). Taken alone.
  struct Running {
    uint64_t serial = 0;
    CancelSender cancel;
  };
  std::mutex running_mu_;
  std::optional<Running> running_;
  uint64_t next_serial_ = 0;
};

}  // namespace account::auth_callback
