// The desktop portal's request and session conventions on a BusLoop: a
// method that answers a Request object whose Response signal carries the
// outcome; sessions made with CreateSession. Only signals whose sender owns
// the portal's name are heard.
//
//   auto portal = desktop::PortalClient::open(&why_not);
//   auto version = portal->version("org.freedesktop.portal.GlobalShortcuts");   // nothing: not offered
//   auto response = portal->request(interface, "CreateSession", [&](sd_bus_message* m, const std::string& token) {...}, limit);
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/desktop/bus_loop.h"

typedef struct sd_bus_message sd_bus_message;

namespace platform::desktop {

inline constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_OBJECT = "/org/freedesktop/portal/desktop";

// A Response: 0 done, 1 cancelled by the person, 2 ended another way; the
// results the portal's methods give, by kind.
struct PortalResponse {
  uint32_t code = 2;
  std::map<std::string, std::string> strings;  // "session_handle", "restore_token"
  std::map<std::string, uint32_t> numbers;     // "devices"
  // "shortcuts": (id, trigger_description) in the portal's order.
  std::vector<std::pair<std::string, std::string>> shortcuts;
};

class PortalClient {
 public:
  static std::unique_ptr<PortalClient> open(std::string* why_not);

  BusLoop& loop() { return *loop_; }
  // The interface's "version" property; nothing when the portal does not
  // offer the interface or does not answer within `limit`.
  std::optional<uint32_t> version(const char* interface, std::chrono::milliseconds limit);

  // Calls `method` of `interface` with the arguments `append` adds (it gets
  // the handle token to put in the options) and waits for the Response;
  // an error sentence when the call fails or no Response comes in `limit`.
  using Append = std::function<int(sd_bus_message*, const std::string& token)>;
  std::variant<PortalResponse, std::string> request(const char* interface, const char* method, const Append& append,
                                                    std::chrono::milliseconds limit);

  // A fresh token for handle_token and session_handle_token.
  std::string token();

 private:
  explicit PortalClient(std::unique_ptr<BusLoop> loop, std::string sender);

  std::unique_ptr<BusLoop> loop_;
  const std::string sender_;  // our unique name as the portal writes it in paths
  std::mutex mutex_;
  uint64_t next_ = 1;  // guarded by mutex_
};

// CreateSession on `interface`: the session's handle, or nothing with why.
std::optional<std::string> create_portal_session(PortalClient& portal, const char* interface, std::string* why_not);

}  // namespace platform::desktop
