// Roughly where the computer is, from its public network address: one GET to
// a geolocation service (its base address is configuration, https only), the
// reply turned into a short place label with coordinates, and the answer
// remembered for 30 minutes so consecutive Assistant requests ask once. The
// Assistant tells its service this place for weather and nearby questions
// (assistant/command_mode.h).
//
//   auto locator = std::make_shared<assistant::ip_location::Locator>(config::endpoints().ip_location);
//   auto place = assistant::ip_location::Locator::locate(locator, client, app.desktop().clock_handle(),
//                                                        assistant::ip_location::ASSISTANT_BOUND);
//   if (place) use(place->label, place->latitude, place->longitude);   // "Zürich, Zurich, Switzerland"
//   else log(place.error().message);          // "timed out", "ip lookup HTTP 429 Too Many Requests: {...}"
//
// Failure texts (code "ip_location"), in the order they can arise:
//   "ip lookup: <client's text>"              no response (connection, name, TLS, not https)
//   "ip lookup body: <text>"                  the body could not be read or decoded
//   "ip lookup HTTP <code> <reason>: <body>"  a status outside 200..299, with the whole body
//   "ip lookup JSON: <parser's text>"         the body is not one JSON value
//   the service's "message", "unsuccessful response", "missing latitude", "missing longitude"
//   "timed out"                               locate's bound passed first
// A failed or abandoned lookup leaves the remembered place as it was.
//
// Thread-safe. lookup and locate block their caller: never the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/http_client.h"
#include "common/result.h"
#include "platform/clock.h"

namespace assistant::ip_location {

struct ApproximateLocation {
  // City, region and country, the empty ones left out, joined by ", "; the
  // coordinates when the service names no place.
  std::string label;
  double latitude = 0;   // degrees north, as the service says
  double longitude = 0;  // degrees east
  bool operator==(const ApproximateLocation&) const = default;
};

// A remembered place is used while fewer than this many whole seconds passed.
inline constexpr std::chrono::seconds CACHE_LIFETIME{1800};
// How long an Assistant request waits for the lookup.
inline constexpr std::chrono::milliseconds ASSISTANT_BOUND{3000};
// The reply of a geolocation service is a few hundred bytes.
inline constexpr size_t MAX_REPLY_BYTES = 64 * 1024;

// The service's reply, already parsed: "success" must be true, "latitude" and
// "longitude" numbers; "city", "region" and "country" are taken when strings.
common::Result<ApproximateLocation> parse_ip_location(const nlohmann::json& value);

// The shortest decimal that reads back as the same number, never with an
// exponent or a trailing ".0": 48.0 -> "48", -9.14 -> "-9.14".
std::string coordinate_text(double degrees);

// "<code> <standard reason phrase>": 429 -> "429 Too Many Requests".
std::string status_text(int status);

class Locator {
 public:
  explicit Locator(std::string base_url);

  const std::string& base_url() const { return base_url_; }

  // The remembered place when fresh by `clock`; otherwise one GET of
  // "<base>/" with `client`, and a success is remembered. `abandoned`, polled
  // during the exchange, ends it early when true; then nothing is remembered.
  common::Result<ApproximateLocation> lookup(const common::http::Client& client, const platform::Clock& clock,
                                             const std::function<bool()>& abandoned = {});

  // lookup on the blocking pool, waited for until `bound` has passed on
  // `clock`: then "timed out", and the lookup is abandoned.
  static common::Result<ApproximateLocation> locate(std::shared_ptr<Locator> self, common::http::Client client,
                                                    std::shared_ptr<platform::Clock> clock,
                                                    std::chrono::milliseconds bound);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched;
    ApproximateLocation location;
  };
  const std::string base_url_;
  std::mutex mu_;  // guards entry_; never held across the exchange
  std::optional<Entry> entry_;
};

}  // namespace assistant::ip_location
