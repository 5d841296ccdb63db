// A page, as far as the bridge can tell: a WebSocket client that calls
// commands, listens to events and raises its own (docs/bridge.md).
//
//   auto page = testkit::PageClient::open(page_url);           // spends the address's launch token
//   auto reply = page->invoke("plugin:app|version");           // {"kind":"reply","ok":true,...}
//   page->listen("setting-changed");
//   auto ev = page->next_event(2s);
//
// Frames are read by a background thread; every wait has a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace testkit {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One HTTP request to 127.0.0.1:port. `host` overrides the Host header.
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

// Splits a page address into port, label and launch token ("...?label=main&t=<token>").
struct PageAddress {
  uint16_t port = 0;
  std::string label;
  std::string token;
  std::string target;  // "/index.html?label=main&t=<token>"
};
std::optional<PageAddress> parse_page_url(const std::string& url);

// Loads a page address as a browser would and answers the cookie the bridge
// set ("sorvane-<port>-<label>=<secret>"), or nothing; the full reply in *reply.
std::optional<std::string> exchange_page_token(const std::string& url, HttpReply* reply = nullptr);

class PageClient {
 public:
  // Spends the address's launch token for the window's cookie, then connects.
  static std::unique_ptr<PageClient> open(const std::string& page_url);
  // Connects as window `label` with `cookie` as the Cookie header (`label` goes
  // into the address as it stands: "main&key=<k>" adds a page key). Fails
  // (nullptr, with the HTTP status in *status) when the upgrade is refused.
  static std::unique_ptr<PageClient> connect(uint16_t port, const std::string& label, const std::string& cookie,
                                             std::optional<std::string> origin = std::nullopt,
                                             int* status = nullptr);
  ~PageClient();

  // The hello frame the bridge sent first.
  const nlohmann::json& hello() const { return hello_; }

  // Sends an invoke and waits for its reply frame (nothing on timeout).
  std::optional<nlohmann::json> invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                                       std::chrono::milliseconds deadline = std::chrono::seconds(5));
  std::optional<nlohmann::json> invoke_raw(const std::string& cmd, const std::string& body,
                                           const std::map<std::string, std::string>& headers,
                                           std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Sends without waiting; answers the id used.
  int64_t send_invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  std::optional<nlohmann::json> wait_reply(int64_t id, std::chrono::milliseconds deadline);
  // Every reply frame received for `id` within the deadline (to prove exactly-once).
  size_t count_replies(int64_t id);
  // Sends an invoke and waits for its reply frame; the frame's text as it
  // arrived (member order and all), or nothing on timeout.
  std::optional<std::string> invoke_text(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                                         std::chrono::milliseconds deadline = std::chrono::seconds(5));

  void listen(const std::string& event);
  void unlisten(const std::string& event);
  void emit(const std::string& event, const nlohmann::json& payload,
            std::optional<std::string> target = std::nullopt);
  // Sends a raw text or binary frame as is.
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);

  // The next event frame (in arrival order), or nothing.
  std::optional<nlohmann::json> next_event(std::chrono::milliseconds deadline);
  // The same, as the text that arrived.
  std::optional<std::string> next_event_text(std::chrono::milliseconds deadline);
  // True once the bridge closed the connection.
  bool wait_closed(std::chrono::milliseconds deadline);

 private:
  PageClient() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  nlohmann::json hello_;
  int64_t next_id_ = 1;
};

}  // namespace testkit
