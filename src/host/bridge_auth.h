// Who may be a page of which window: each window's session secret and the
// single-use launch tokens that admit a page load (docs/bridge.md).
//
//   host::BridgeAuth auth(std::chrono::seconds(60));
//   auth.add_window("main");
//   auto token = auth.mint_token("main", now);          // goes into the page address
//   auto session = auth.redeem(*token, now);            // {label, secret}: once, before it expires
//   auth.label_of_cookies("sorvane-41234-main=...; x=y", 41234);
//   auto key = auth.page_key("main");                   // a native window's: its socket needs it too
//   auth.admits_key("main", key_from_the_socket_address);
//
// Windows whose pages share one cookie jar (the native web views of a desktop
// session run in one web process) would all hold every window's cookie: a
// page could open another window's socket with it. Such a window also gets a
// page key, handed to its own page alone by the window backend; once a window
// has one, its socket is admitted only with it.
//
// A secret or token is compared in constant time. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct WindowSession {
  std::string label;
  std::string secret;
};

class BridgeAuth {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit BridgeAuth(std::chrono::milliseconds token_lifetime) : lifetime_(token_lifetime) {}

  // Makes the window's secret unless it has one.
  void add_window(const std::string& label);
  // Forgets the secret and every launch token of the window.
  void remove_window(const std::string& label);
  bool has_window(const std::string& label) const;

  // A new launch token for the window; nothing for an unknown window.
  std::optional<std::string> mint_token(const std::string& label, TimePoint now);
  // The window's session for a live token, which is spent by the call.
  // Expired, spent and unknown tokens answer nothing.
  std::optional<WindowSession> redeem(std::string_view token, TimePoint now);

  // The label whose cookie in a Cookie header holds its current secret;
  // `want` names the window when the caller knows it (the bridge socket), or
  // any window's cookie counts (the local-file protocol).
  std::optional<std::string> label_of_cookies(std::string_view cookie_header, uint16_t port,
                                              std::optional<std::string_view> want) const;

  // The window's page key, made on the first call; from then on its socket
  // needs it as well as the cookie. Nothing for an unknown window.
  std::optional<std::string> page_key(const std::string& label);
  // Whether a socket of the window presenting `key` passes the page-key
  // check: always for a window without one.
  bool admits_key(const std::string& label, std::optional<std::string_view> key) const;
  // The window's page key if it has one already (none is made).
  std::optional<std::string> existing_key(const std::string& label) const;
  // The window whose page key `key` is; nothing for any other text.
  std::optional<std::string> label_of_key(std::string_view key) const;

  // The cookie that carries a window's secret: "sorvane-<port>-<label>".
  static std::string cookie_name(uint16_t port, std::string_view label);

 private:
  struct Token {
    std::string value;
    std::string label;
    TimePoint expires;
  };
  void prune(TimePoint now);

  const std::chrono::milliseconds lifetime_;
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::string> secret_of_;  // label -> secret
  std::map<std::string, std::string> key_of_;     // label -> page key, for windows that have one
  std::vector<Token> tokens_;
};

// 32 lower-case hex digits from the system's entropy source. Aborts when there
// is none: the bridge must never run with a guessable secret.
std::string random_bridge_secret();

// Constant-time comparison of two secrets.
bool equal_secret(std::string_view a, std::string_view b);

}  // namespace host
