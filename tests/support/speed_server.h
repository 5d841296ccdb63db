// A loopback stand-in for the public speed-test service the overlay's
// speed-test card measures against, throttled to a chosen rate each way.
// Real TLS with a certificate from the given CA.
//
//   testkit::SpeedServer speed(ca, {.down_bits_per_s = 9.6e6, .up_bits_per_s = 20e6});
//   env["SORVANE_SPEED_TEST_URL"] = speed.base_url();
//   ... the page measures ...
//   EXPECT_GT(speed.downloads(), 0u);
//
// Routes, each answered with "Access-Control-Allow-Origin: *" and
// "Timing-Allow-Origin: *" so a page of another origin may read them and
// their timing:
//   GET  /__down?bytes=N   N zero bytes, paced by the shared download rate,
//                          with "Server-Timing: cfSpeedserver;dur=<ms>"
//   POST /__up             the body read and dropped, paced by the upload rate
//   GET  /meta             where the caller seems to be (`Meta`, as JSON)
//   OPTIONS *              a permissive preflight answer
// The rates are shared by every connection, as a real link's would be: six
// parallel downloads together get the download rate. 0 means unthrottled.
//
// Connections stay open between requests (HTTP/1.1 keep-alive); one thread
// per connection. A client that goes away mid-body costs the server a failed
// write only. The destructor closes every connection and joins every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace testkit {

class TlsTestCa;

struct SpeedServerOptions {
  double down_bits_per_s = 0;
  double up_bits_per_s = 0;
  // The "/meta" answer.
  nlohmann::json meta = {{"clientIp", "203.0.113.7"},
                         {"asOrganization", "Example Fiber Communications, Inc."},
                         {"city", "San Jose"},
                         {"region", "California"},
                         {"country", "US"},
                         {"colo", {{"city", "Frankfurt"}, {"cca2", "DE"}}}};
};

class SpeedServer {
 public:
  SpeedServer(const TlsTestCa& ca, SpeedServerOptions options);
  ~SpeedServer();
  SpeedServer(const SpeedServer&) = delete;
  SpeedServer& operator=(const SpeedServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:<port>"

  // Requests of each kind received so far (downloads count "bytes=0" probes too).
  uint64_t downloads() const;
  uint64_t uploads() const;
  uint64_t metas() const;
  // Body bytes written by "/__down" and read by "/__up" so far.
  uint64_t bytes_down() const;
  uint64_t bytes_up() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
