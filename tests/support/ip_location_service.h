// A loopback stand-in for the public geolocation service the Assistant asks
// where the computer is: GET "/" answers the queued replies, one per request,
// then a place in Zürich. Real TLS with a certificate from the given CA.
//
//   testkit::IpLocationService geo(ca);
//   geo.enqueue(testkit::ip_location_reply::rate_limited());
//   locator = std::make_shared<assistant::ip_location::Locator>(geo.base_url());
//   EXPECT_EQ(geo.lookups(), 1u);
//
// Replies (testkit::ip_location_reply), each as the service would send it:
//   located(city, region, country, lat, lon)  200 {"success":true,...} in UTF-8
//   unsuccessful(message)                     200 {"success":false[,"message"]}
//   rate_limited()                            429 with a JSON body naming the limit
//   latin1()                                  Zürich, "charset=ISO-8859-1", the body in that encoding
//   with_bom()                                Zürich behind a UTF-8 byte-order mark
//   delayed(reply, delay)                     the head written only after `delay`
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/scripted_https_server.h"

namespace testkit {

class TlsTestCa;

namespace ip_location_reply {
ScriptedReply located(const std::string& city = "Zürich", const std::string& region = "Zurich",
                      const std::string& country = "Switzerland", double latitude = 47.3769,
                      double longitude = 8.5417);
ScriptedReply unsuccessful(std::optional<std::string> message);
ScriptedReply rate_limited();
ScriptedReply latin1();
ScriptedReply with_bom();
ScriptedReply delayed(ScriptedReply reply, std::chrono::milliseconds delay);
}  // namespace ip_location_reply

class IpLocationService {
 public:
  explicit IpLocationService(const TlsTestCa& ca);

  std::string base_url() const { return server_.base_url(); }
  ScriptedHttpsServer& server() { return server_; }

  void enqueue(ScriptedReply reply);
  // Requests received so far (whole).
  size_t lookups() const { return server_.request_count(); }

 private:
  ScriptedHttpsServer server_;
};

}  // namespace testkit
