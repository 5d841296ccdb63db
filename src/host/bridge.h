// The bridge: the loopback HTTP and WebSocket server that serves the embedded
// front end to every window and carries commands and events (docs/bridge.md).
//
//   auto bridge = host::Bridge::start(options);        // binds 127.0.0.1
//   std::string url = (*bridge)->add_window("main");   // page address with its secret
//   (*bridge)->send_event(std::nullopt, "setting-changed", payload_json, "core");
//
// The server runs on its own thread ("bridge"); every public function may be
// called from any thread. The callbacks in BridgeOptions run on the bridge
// thread and must not block: they hand work to the main loop or the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

struct BridgeOptions {
  uint16_t port = 0;  // 0: the system picks a free port
  EmbeddedFiles files;
  // Empty: the test-control channel does not exist.
  std::string test_control_token;

  std::function<void(Invocation, Responder)> on_invoke;
  // A page raised an event: to the core's listeners and to `target` or every window.
  std::function<void(const std::string& source, const std::string& event, nlohmann::json payload,
                     std::optional<std::string> target)>
      on_emit;
  // A test-control request; answer through `done`, from any thread.
  std::function<void(const std::string& method, const std::string& path, const std::string& body,
                     std::function<void(TestControlReply)> done)>
      on_test_control;
  // The folder pages may read files from by path (the local-file protocol);
  // nothing: no folder.
  std::function<std::optional<std::filesystem::path>()> local_file_root;
};

class Bridge {
 public:
  static common::Result<std::unique_ptr<Bridge>> start(BridgeOptions options);
  virtual ~Bridge() = default;

  virtual uint16_t port() const = 0;
  virtual std::string origin() const = 0;  // "http://127.0.0.1:<port>"

  // Makes the window's secret and answers its page address. Calling it again
  // for the same label answers the same address.
  virtual std::string add_window(const std::string& label) = 0;
  // Forgets the secret and closes the window's pages.
  virtual void remove_window(const std::string& label) = 0;
  virtual std::optional<std::string> page_url(const std::string& label) const = 0;

  // Sends an event to the pages of `target` (or of every window) that listen
  // to it. `payload_json` is serialised once by the caller. Pages that are
  // gone are skipped.
  virtual void send_event(const std::optional<std::string>& target, const std::string& event,
                          const std::string& payload_json, const std::string& source) = 0;

  // Open page connections of a window (for tests and the state dump).
  virtual size_t connection_count(const std::string& label) const = 0;

  // Closes every connection and stops the server thread. Idempotent.
  virtual void stop() = 0;
};

}  // namespace host
