/*
 * Builds the geolocation replies that tests queue, and serves them over a loopback server. Queued
 * replies answer GET "/" first; after them the fallback gives the default place, and 404 for any
 * other method or path.
 */
#include "support/ip_location_service.h"

#include <nlohmann/json.hpp>

#include "support/tls_test_ca.h"

namespace testkit {

namespace ip_location_reply {

ScriptedReply located(const std::string& city, const std::string& region, const std::string& country,
                      double latitude, double longitude) {
  return ScriptedReply::json(200, {{"ip", "203.0.113.7"},
                                   {"success", true},
                                   {"city", city},
                                   {"region", region},
                                   {"country", country},
                                   {"latitude", latitude},
                                   {"longitude", longitude}});
}

ScriptedReply unsuccessful(std::optional<std::string> message) {
  nlohmann::json body = {{"success", false}};
  // Without a message the key is left out, not sent as null.
  if (message) body["message"] = *message;
  return ScriptedReply::json(200, body);
}

ScriptedReply rate_limited() {
  return ScriptedReply::json(429, {{"success", false}, {"message", "You've hit the monthly limit"}});
}

// Written out as text because the lone 0xFC byte is not valid UTF-8, which the JSON library
// refuses to serialise.
ScriptedReply latin1() {
  // "Zürich" with ü as the single byte 0xFC.
  return ScriptedReply::text(
      200, "application/json; charset=ISO-8859-1",
      "{\"success\":true,\"city\":\"Z\xFCrich\",\"region\":\"Z\xFCrich\",\"country\":\"Switzerland\","
      "\"latitude\":47.3769,\"longitude\":8.5417}");
}

ScriptedReply with_bom() {
  ScriptedReply reply = located();
  // The mark goes before the finished JSON text, so a client must skip three bytes before it
  // parses.
  reply.body = "\xEF\xBB\xBF" + reply.body;
  return reply;
}

// Only sets the delay on its own copy, so any reply can be wrapped, such as
// delayed(rate_limited(), 50ms).
ScriptedReply delayed(ScriptedReply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

}  // namespace ip_location_reply

IpLocationService::IpLocationService(const TlsTestCa& ca) : server_(ca) {
  server_.set_fallback([](const RecordedRequest& request) {
    if (request.method == "GET" && request.path == "/") return ip_location_reply::located();
    return ScriptedReply::json(404, {{"success", false}, {"message", "not found"}});
  });
}

void IpLocationService::enqueue(ScriptedReply reply) { server_.enqueue("GET", "/", std::move(reply)); }

}  // namespace testkit
