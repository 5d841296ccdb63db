// The place looked up from the public address: the service's replies as the
// loopback geolocation service plays them, the time bound on a manual clock,
// and how long a place is remembered.
#include "assistant/ip_location.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/ip_location_service.h"
#include "support/manual_clock.h"
#include "support/tls_test_ca.h"

namespace {

namespace geo = assistant::ip_location;
namespace reply = testkit::ip_location_reply;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::ScriptedReply;

// "label (lat, lon)" or "error: <message>".
std::string describe(const common::Result<geo::ApproximateLocation>& place) {
  // Folding both outcomes into one string lets a table row expect a place or an error with the
  // same comparison. An error with an empty message still shows, as "error: ".
  if (!place) return "error: " + place.error().message;
  return place->label + " (" + geo::coordinate_text(place->latitude) + ", " + geo::coordinate_text(place->longitude) +
         ")";
}

// Parsing takes the JSON alone, so these rows need neither the service nor the clock.
TEST(IpLocationParseTest, TheReplyAsAPlace) {
  struct Row {
    const char* name;
    json reply;
    std::string expected;
  };
  // The label joins the non-blank text parts of city, region and country, so the region 3, not
  // being text, is skipped like a blank one. With no part left, the label is the coordinates
  // themselves: "48, 0.0000001". Whole numbers do for a coordinate but the string "47.1" does not,
  // and "success" has to be the boolean true, which is why the string "true" is refused. A message
  // that is not text, such as 5, gives way to the stock wording.
  const std::vector<Row> rows = {
      {"a place", {{"success", true}, {"city", "Lisbon"}, {"region", "Lisboa"}, {"country", "Portugal"},
                   {"latitude", 38.7223}, {"longitude", -9.1393}},
       "Lisbon, Lisboa, Portugal (38.7223, -9.1393)"},
      {"trimmed city, empty region", {{"success", true}, {"city", "  Porto "}, {"region", ""}, {"country", "Portugal"},
                                      {"latitude", 41}, {"longitude", -8.6}},
       "Porto, Portugal (41, -8.6)"},
      {"no place: the coordinates", {{"success", true}, {"city", " "}, {"region", 3}, {"latitude", 48.0},
                                     {"longitude", 0.0000001}},
       "48, 0.0000001 (48, 0.0000001)"},
      {"unsuccessful with a message", {{"success", false}, {"message", "Reserved range"}}, "error: Reserved range"},
      {"an empty message", {{"success", false}, {"message", ""}}, "error: "},
      {"unsuccessful without a message", {{"success", false}}, "error: unsuccessful response"},
      {"no success key", {{"latitude", 1}, {"longitude", 2}}, "error: unsuccessful response"},
      {"success as a string", {{"success", "true"}, {"message", 5}}, "error: unsuccessful response"},
      {"not an object", json::array({true}), "error: unsuccessful response"},
      {"latitude as a numeric string", {{"success", true}, {"latitude", "47.1"}, {"longitude", 8}},
       "error: missing latitude"},
      {"no longitude", {{"success", true}, {"latitude", 47}}, "error: missing longitude"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(geo::parse_ip_location(row.reply)), row.expected);
  }
  EXPECT_EQ(geo::status_text(429), "429 Too Many Requests");
  // 299 has no registered reason phrase, so the text falls back to a placeholder after the number.
  EXPECT_EQ(geo::status_text(299), "299 <unknown status code>");
}

// Members are built in the order declared: the service needs the certificate authority, and the
// locator needs the service's address, so the order must stay. GoogleTest builds a new fixture for
// each test, so each starts with no remembered place and a lookup count of zero.
class IpLocationLookupTest : public ::testing::Test {
 protected:
  testkit::TlsTestCa ca;
  testkit::IpLocationService service{ca};
  std::shared_ptr<testkit::ManualClock> clock = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<geo::Locator> locator = std::make_shared<geo::Locator>(service.base_url());

  common::http::Client client() const {
    common::http::ClientOptions options;
    // The service's certificate is issued by the test authority, so the client has to be given
    // that authority's file.
    options.ca_file = ca.ca_file().string();
    options.https_only = true;
    // Ten seconds of real time is well above the 3 s bound of the timeout test, so that test sees
    // the bound on the manual clock and not this one.
    options.total_timeout_ms = 10000;
    return *common::http::Client::create(options);
  }
  // A new client is made for each call, so whatever is remembered between two lookups is held by
  // the locator.
  common::Result<geo::ApproximateLocation> lookup() { return locator->lookup(client(), *clock); }
};

TEST_F(IpLocationLookupTest, RepliesOfTheService) {
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string expected;
  };
  // The Latin-1 row also spells the region with its umlaut, so two non-ASCII letters have to
  // survive the conversion. The 429 row expects the status line followed by the raw body.
  const std::vector<Row> rows = {
      {"success", reply::located(), "Zürich, Zurich, Switzerland (47.3769, 8.5417)"},
      {"success false", reply::unsuccessful("invalid IP address"), "error: invalid IP address"},
      {"429 with a JSON body", reply::rate_limited(),
       R"(error: ip lookup HTTP 429 Too Many Requests: {"message":"You've hit the monthly limit","success":false})"},
      {"ISO-8859-1 by its charset", reply::latin1(), "Zürich, Zürich, Switzerland (47.3769, 8.5417)"},
      {"a UTF-8 byte-order mark", reply::with_bom(), "Zürich, Zurich, Switzerland (47.3769, 8.5417)"},
      {"not JSON", ScriptedReply::text(200, "text/html", "<html>"), "error: ip lookup JSON: not valid JSON at byte 1"},
  };
  size_t asked = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clock->advance(geo::CACHE_LIFETIME);  // whatever came before is stale
    service.enqueue(row.reply);
    EXPECT_EQ(describe(lookup()), row.expected);
    // One more request for each row shows that the answer came from the service and not from
    // memory, and that a failed reply was not retried.
    EXPECT_EQ(service.lookups(), ++asked);
  }
  const auto seen = service.server().requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/");
  EXPECT_EQ(seen.body, "");
}

TEST_F(IpLocationLookupTest, APlaceIsRememberedForLessThan1800Seconds) {
  // Nothing is enqueued here, so the service plays its default reply, the Zürich place.
  ASSERT_TRUE(lookup());
  clock->advance(1799s);
  // Bern waits in the queue while the place is 1799 s old and still answered from memory. One
  // second later the age is 1800 s and the lookup takes it. The age runs from the fetch: the hit
  // at 1799 s did not renew it.
  service.enqueue(reply::located("Bern"));
  EXPECT_EQ(lookup()->label, "Zürich, Zurich, Switzerland");
  EXPECT_EQ(service.lookups(), 1u);
  clock->advance(1s);
  EXPECT_EQ(lookup()->label, "Bern, Zurich, Switzerland");
  EXPECT_EQ(service.lookups(), 2u);

  // A failure changes nothing: the stale place is neither answered nor refreshed.
  clock->advance(1800s);
  service.enqueue(reply::rate_limited());
  EXPECT_FALSE(lookup());
  service.enqueue(reply::located("Basel"));
  // Had the failed lookup made Bern fresh again, this would answer Bern and the count would stay
  // at 3.
  EXPECT_EQ(lookup()->label, "Basel, Zurich, Switzerland");
  EXPECT_EQ(service.lookups(), 4u);
}

TEST_F(IpLocationLookupTest, ASlowServiceTimesOutAtTheBoundOfTheClock) {
  // The delay of 5 s is real time, whereas the bound of 3 s is measured on the manual clock, so
  // the test decides when the bound is reached.
  service.enqueue(reply::delayed(reply::located("Late"), 5s));
  const auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return geo::Locator::locate(locator, client(), clock, 3s); });
  // The clock may move only once the request has arrived. If it moved before the lookup had noted
  // its start, the bound would begin later and the last millisecond would not reach it.
  ASSERT_TRUE(service.server().wait_for_requests(1, 10s));
  clock->advance(2999ms);
  // At 2999 ms the bound is not reached. The short real wait gives a timeout that comes too early
  // the chance to show.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(describe(pending.get()), "error: timed out");
  // Less than 4 s of real time has passed, so the answer cannot have waited for the reply held
  // back for 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // The abandoned lookup remembered nothing: the next one asks again.
  service.enqueue(reply::located("Bern"));
  EXPECT_EQ(describe(geo::Locator::locate(locator, client(), clock, 3s)),
            "Bern, Zurich, Switzerland (47.3769, 8.5417)");
  EXPECT_EQ(service.lookups(), 2u);
}

TEST_F(IpLocationLookupTest, OnlyHttpsIsAsked) {
  auto plain = std::make_shared<geo::Locator>("http://127.0.0.1:9");
  // The client's https_only option turns the address down by its scheme, and the lookup passes
  // that on as an ordinary error.
  EXPECT_EQ(describe(plain->lookup(client(), *clock)), "error: ip lookup: only https addresses are allowed");
  EXPECT_EQ(service.lookups(), 0u);
}

}  // namespace
