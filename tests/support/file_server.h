// A download host for tests: files at paths, answered as a download host
// answers them. A GET of the whole file gets 200; one with "Range: bytes=N-"
// gets the rest, 206 with "Content-Range: bytes N-<last>/<size>" (416 when N
// is past the end); an unknown path 404. Replies queued on server() go first,
// so a test scripts faults (a dropped connection, a wrong range, a 5xx) for
// the next request of a path and lets the files answer the others.
//
//   testkit::TlsTestCa ca;
//   testkit::FileServer host(ca);
//   host.put("/v1/abc/speech-small", content);
//   host.put_file("/big", sparse_path);                      // streamed from disk
//   host.server().enqueue("GET", "/v1/abc/speech-small", reply);   // a fault first
//   host.hold("/v1/abc/speech-small");   // its requests wait for release() (at most `hold_limit`)
//   ... download host.url("/v1/abc/speech-small") trusting ca.ca_file() ...
//
// Thread-safe, as the server it wraps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "support/scripted_https_server.h"

namespace testkit {

class TlsTestCa;

class FileServer {
 public:
  explicit FileServer(const TlsTestCa& ca);
  // The server's threads read the members below: they end first, held files let go.
  ~FileServer();

  void put(const std::string& path, std::string content);
  void put_file(const std::string& path, const std::filesystem::path& file);
  void remove(const std::string& path);
  // Requests of a held path are answered only once release() was called, or
  // after `limit`, so a test can look at a download in progress.
  void hold(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(60));
  void release();

  ScriptedHttpsServer& server() { return server_; }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

 private:
  ScriptedReply answer(const RecordedRequest& request);

  ScriptedHttpsServer server_;
  std::mutex mu_;
  std::map<std::string, std::variant<std::string, std::filesystem::path>> files_;  // guarded by mu_
  std::set<std::string> held_;                                                    // guarded by mu_
  std::chrono::milliseconds hold_limit_{0};                                       // guarded by mu_
  std::condition_variable released_;
};

// The offset of a "bytes=N-" Range header; nothing without one (or for any
// other form).
std::optional<uint64_t> range_start(const RecordedRequest& request);

}  // namespace testkit
