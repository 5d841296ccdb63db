// A loopback HTTPS server that plays scripted replies and records every
// request, for tests of code that calls outside services.
//
//   testkit::TlsTestCa ca;
//   testkit::ScriptedHttpsServer server(ca);                       // 127.0.0.1, a free port
//   server.enqueue("GET", "/api/session", testkit::ScriptedReply::json(200, {{"version", 1}}));
//   ... the code under test calls server.base_url() + "/api/session", trusting ca.ca_file() ...
//   ASSERT_TRUE(server.wait_for_requests(1, 2s));
//   auto seen = server.requests();                                 // in arrival order
//   EXPECT_EQ(seen[0].header("authorization"), "Bearer ...");
//
// Replies: each "METHOD path" (the query is not part of it) has a queue of
// scripted replies, taken one per request. A request whose queue is empty gets
// the route's standing reply (set_standing: every request, until it is taken
// back), else goes to the fallback handler (set_fallback; by default 404
// {"error":"not_found"}). A reply listener hears every request with the reply
// it gets, as it is answered (set_reply_listener).
// Every reply controls its status, Content-Type, exact body bytes, size,
// chunking, delays and a dropped connection (ScriptedReply).
//
// Sink mode (sink_bodies): the bodies of a route are counted and hashed as
// they arrive and never kept, whatever their size, for uploads of hundreds of
// megabytes; a sunk body can also be taken in slowly (a pause after so many
// bytes) to hold a sender mid-body:
//
//   server.sink_bodies("PUT", "/v1/meetings/uploads/part", {.pause_after_bytes = 1 << 20, .pause = 5s});
//   EXPECT_EQ(server.requests()[0].body_bytes, 104857600u);     // and .body_sha256, .complete
//
// One request per connection; the reply says "Connection: close". Threads: one
// accept thread and one per connection; every member is thread-safe. The
// destructor cuts delays short, closes open connections and joins every thread.
// The server needs no test framework, so a standalone helper program can run
// one for browser tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

class TlsTestCa;

struct ScriptedReply {
  int status = 200;
  std::string reason;                                            // empty: the standard phrase
  std::optional<std::string> content_type = "application/json";  // nothing: no Content-Type line
  std::vector<std::pair<std::string, std::string>> headers;      // further header lines, as given
  std::string body;                                              // sent byte for byte
  // A body read from a file instead (bytes [offset, offset + length)),
  // streamed in pieces of piece_bytes (1 MiB when 0): for bodies too large to
  // hold in memory, such as sparse files.
  struct FileBody {
    std::filesystem::path path;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::optional<FileBody> body_file;

  std::chrono::milliseconds delay{0};     // before the head is written
  bool chunked = false;                   // Transfer-Encoding: chunked, one chunk per piece
  size_t piece_bytes = 0;                 // body written in pieces of this size; 0: one piece
  std::chrono::milliseconds piece_delay{0};  // between pieces
  std::optional<size_t> declared_length;  // Content-Length announced instead of the true one
  std::optional<size_t> drop_after_body_bytes;  // cut the connection (no TLS close) after this many
  bool drop_without_reply = false;        // read the request, answer nothing, cut the connection

  static ScriptedReply json(int status, const nlohmann::json& body);
  static ScriptedReply text(int status, std::string content_type, std::string body);
  // The JSON text of `body` followed by spaces up to exactly `size` bytes.
  static ScriptedReply json_of_size(int status, const nlohmann::json& body, size_t size);
};

// How a route's request bodies are taken in sink mode.
struct BodySink {
  // Once this many bytes of a body arrived, reading stops for `pause` (cut
  // short when the server ends), as a slow or stuck receiver would.
  std::optional<uint64_t> pause_after_bytes;
  std::chrono::milliseconds pause{0};
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::string query;   // after "?", or empty
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in order
  std::string body;         // empty for a sunk body
  uint64_t body_bytes = 0;  // the body's bytes as received, kept or sunk
  std::string body_sha256;  // their SHA-256, 64 lower-case hexadecimal digits
  // False only for a sunk body that broke off before its Content-Length: the
  // request is recorded when its connection ended, and answered nothing.
  bool complete = true;

  // The first value of a header (lower-case name), or nothing.
  std::optional<std::string> header(std::string_view lower_name) const;
};

class ScriptedHttpsServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at a free port with a certificate from `ca` for
  // 127.0.0.1 and localhost. Throws when it cannot.
  explicit ScriptedHttpsServer(const TlsTestCa& ca);
  ~ScriptedHttpsServer();
  ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
  // Ends every connection and joins the server's threads (also done on destruction). An owner
  // whose handlers read its own members calls this first in its destructor: members destroyed
  // before the server would still be in use by a request in flight.
  void stop();
  ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

  uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"

  void enqueue(const std::string& method, const std::string& path, ScriptedReply reply);
  // Takes the bodies of "METHOD path" in sink mode from now on (replacing
  // the route's earlier sink).
  void sink_bodies(const std::string& method, const std::string& path, BodySink sink = {});
  // The reply of every request to the route once its queue is empty; nothing
  // takes it back (the fallback answers again).
  void set_standing(const std::string& method, const std::string& path, std::optional<ScriptedReply> reply);
  void set_fallback(Handler handler);
  // Called on the connection's thread with each request and the reply chosen
  // for it, before the reply is written.
  void set_reply_listener(std::function<void(const RecordedRequest&, const ScriptedReply&)> listener);
  // The replies being written now go on without their pauses: a delay or a
  // trickle's piece_delay under way ends, and later ones are skipped (a slow
  // download the test no longer needs slow finishes at once). Replies begun
  // afterwards keep theirs.
  void hurry();

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // True once at least `count` requests arrived (whole, body included).
  bool wait_for_requests(size_t count, std::chrono::milliseconds deadline) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
