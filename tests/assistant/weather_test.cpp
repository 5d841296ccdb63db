/*
 * Checks how a home weather reading is parsed, written, fetched and reused. The parsing test works
 * on plain strings, while the fetch tests call home_weather against a scripted HTTPS server. The
 * current time is an argument of that call, so expiry is tested without waiting. The fixture's
 * WeatherState carries the reading from one call to the next, and the server's request count tells
 * whether an answer was fetched or reused. A reply has to be enqueued before the call that is to
 * receive it.
 */
#include "assistant/weather.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_https_server.h"
#include "support/tls_test_ca.h"

namespace {

using assistant::HomeWeather;
using assistant::WeatherState;
using testkit::ScriptedReply;
using namespace std::chrono_literals;

// It expires at 2000, the number the fetch tests place their times around. Sunset and most fields
// of the hour are missing and "extra" is unknown, so writing it back shows how absent and surplus
// keys are treated.
const nlohmann::json READING = {
    {"location", "Lisbon, Portugal"}, {"temperature", 50}, {"high", 61.5}, {"low", 44}, {"condition", "Clear"},
    {"code", 1000}, {"isDay", true}, {"sunrise", 1781000000000}, {"expiresAt", 2000},
    {"hourly", {{{"time", 1781000000000}, {"temperature", 52}}}}, {"extra", "dropped"}};

nlohmann::json with(nlohmann::json base, const std::string& key, nlohmann::json value) {
  // Null is itself a value the rows need to set, so removal is asked for with a discarded value
  // instead. The base is taken by copy, which leaves READING unchanged for the next row.
  if (value.is_discarded()) base.erase(key);
  else base[key] = std::move(value);
  return base;
}
const nlohmann::json GONE = nlohmann::json(nlohmann::json::value_t::discarded);
// These are passed as the account of a call; the tests rely only on the two being different.
const char* const ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
const char* const BOB = "0b7d9f4e-1a2c-4e3b-9d8f-6a5b4c3d2e1f";

TEST(WeatherReadingTest, ReadsAndWritesTheReadingByItsRules) {
  struct Row {
    const char* name;
    std::string body;
    bool ok;
  };
  // The positional form needs all eleven values, in the order location, temperature, high, low,
  // condition, code, isDay, hourly, sunrise, sunset, expiresAt, and five for an hour: time,
  // temperature, code, isDay, chance. An optional value is given as null there, not left off. In
  // the object form "hourly" may be missing but not null, whereas sunrise may be null.
  const Row rows[] = {
      {"a full reading", READING.dump(), true},
      {"no hourly", with(READING, "hourly", GONE).dump(), true},
      {"hourly null", with(READING, "hourly", nullptr).dump(), false},
      {"sunrise null", with(READING, "sunrise", nullptr).dump(), true},
      {"no code", with(READING, "code", GONE).dump(), false},
      {"no expiresAt", with(READING, "expiresAt", GONE).dump(), false},
      {"code as a fraction", with(READING, "code", 1000.5).dump(), false},
      {"an hour without time", with(READING, "hourly", {{{"temperature", 1}}}).dump(), false},
      {"a key twice", R"({"location":"a","location":"b"})", false},
      {"trailing text", READING.dump() + " x", false},
      {"positional, hours positional", R"(["Lisbon",50,61.5,44,"Clear",1000,true,[[1781000000000,52,null,true,40]],null,null,2000])", true},
      {"positional, ten values", R"(["Lisbon",50,61.5,44,"Clear",1000,true,[],null,null])", false},
      {"positional hour of four values", R"(["Lisbon",50,61.5,44,"Clear",1000,true,[[1,52,null,true]],null,null,2000])", false},
      {"positional, code as a fraction", R"(["Lisbon",50,61.5,44,"Clear",1000.5,true,[],null,null,2000])", false},
      {"positional, a required null", R"(["Lisbon",null,61.5,44,"Clear",1000,true,[],null,null,2000])", false},
  };
  for (const auto& r : rows) {
    auto w = assistant::read_home_weather(r.body);
    EXPECT_EQ(bool(w), r.ok) << r.name;
    if (!w) {
      // Bad syntax, a missing field and a wrong type all give this one message.
      EXPECT_EQ(w.error().message, "Invalid weather response") << r.name;
    }
  }

  auto w = assistant::read_home_weather(READING.dump());
  ASSERT_TRUE(w);
  const auto out = assistant::write_home_weather(*w);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison fixes their order in the output as
  // well as their presence.
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"location", "temperature", "high", "low", "condition", "code", "isDay",
                                            "hourly", "sunrise", "sunset", "expiresAt"}));
  EXPECT_TRUE(out["sunset"].is_null());
  // Absent optional values are written as null, not left out. The temperature becomes the floating
  // 52.0, while time and code stay integers.
  EXPECT_EQ(out["hourly"][0].dump(), R"({"time":1781000000000,"temperature":52.0,"code":null,"isDay":null,"chance":null})");
  EXPECT_EQ(out["code"].dump(), "1000");

  auto positional = assistant::read_home_weather(
      R"(["Lisbon",50,61.5,44,"Clear",1000,true,[[1781000000000,52,null,true,40]],1781000000000,null,2000])");
  ASSERT_TRUE(positional);
  // Values read by position come out under their names, in the same shape as those read from an
  // object.
  EXPECT_EQ(assistant::write_home_weather(*positional).dump(),
            R"({"location":"Lisbon","temperature":50.0,"high":61.5,"low":44.0,"condition":"Clear","code":1000,"isDay":true,"hourly":[{"time":1781000000000,"temperature":52.0,"code":null,"isDay":true,"chance":40.0}],"sunrise":1781000000000,"sunset":null,"expiresAt":2000})");
}

// The server is built from the certificate authority, so that has to be declared first. The state
// is new for each test, so no reading carries over from another.
class WeatherFetchTest : public ::testing::Test {
 protected:
  testkit::TlsTestCa ca;
  testkit::ScriptedHttpsServer server{ca};
  WeatherState state;

  common::http::Client client(int64_t total_timeout_ms = 2000) {
    common::http::ClientOptions options;
    options.ca_file = ca.ca_file().string();
    options.total_timeout_ms = total_timeout_ms;
    return *common::http::Client::create(options);
  }
  // The type is a Result because home_weather also accepts a request that could not be made; the
  // signed-out case passes an error in its place.
  common::Result<common::http::Request> request() {
    common::http::Request r;
    r.url = server.base_url() + "/v1/weather";
    r.headers.push_back({"Authorization", "Bearer cap", true});
    return r;
  }
  // Milliseconds since the epoch are also the unit expiresAt is compared in, so 1999 and 2000 fall
  // on the two sides of the expiry.
  static std::chrono::system_clock::time_point at_ms(int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  }
  size_t fetches() const { return server.requests().size(); }
};

TEST_F(WeatherFetchTest, ReusesAReadingUntilItExpiresAndAnswersFailuresByStatus) {
  server.enqueue("GET", "/v1/weather", ScriptedReply::json(200, READING));
  auto first = assistant::home_weather(state, request(), client(), at_ms(1000), ALICE);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->location, "Lisbon, Portugal");
  // One millisecond before the expiry the held reading still answers. No second reply is queued,
  // and the count stays at 1.
  EXPECT_TRUE(assistant::home_weather(state, request(), client(), at_ms(1999), ALICE));
  EXPECT_EQ(fetches(), 1u);

  // At the expiry it asks again; failures keep the old reading but never answer it.
  struct Row {
    ScriptedReply reply;
    const char* answer;
  };
  // The status decides first: 401 means the session is over and 503 that the service is down. With
  // status 200 the body decides, and both a foreign object and broken JSON are an invalid
  // response.
  const Row rows[] = {
      {ScriptedReply::json(401, {{"error", "invalid_capability"}}), "weather_session_expired"},
      {ScriptedReply::json(503, {{"error", "down"}}), "Weather is temporarily unavailable"},
      {ScriptedReply::json(200, {{"route", "maker"}}), "Invalid weather response"},
      {ScriptedReply::text(200, "application/json", "{"), "Invalid weather response"},
  };
  size_t expected = 1;
  for (const auto& r : rows) {
    server.enqueue("GET", "/v1/weather", r.reply);
    auto w = assistant::home_weather(state, request(), client(), at_ms(2000), ALICE);
    ASSERT_FALSE(w) << r.answer;
    EXPECT_EQ(w.error().message, r.answer);
    // Each row asks the server again, so a failure neither extends the old reading nor is itself
    // remembered.
    EXPECT_EQ(fetches(), ++expected);
    ASSERT_TRUE(state.reading);
  }

  // Signed out: the answer says so, even with a fresh reading held.
  auto signed_out = assistant::home_weather(state, common::Error("signed_out", "x"), client(), at_ms(1500), ALICE);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "weather_session_expired");
  // No request went out for the signed-out call. At 1500 the held reading had not expired, so the
  // error took precedence over it.
  EXPECT_EQ(fetches(), expected);
}

TEST_F(WeatherFetchTest, ConcurrentCallersShareOneFetch) {
  // The expiry of 10000 keeps the reading fresh for both callers at 1000. The delay holds the
  // first fetch open long enough for the second caller to arrive during it; a caller arriving
  // later finds the stored reading, so one fetch is right either way.
  auto slow = ScriptedReply::json(200, with(READING, "expiresAt", 10'000));
  slow.delay = 300ms;
  server.enqueue("GET", "/v1/weather", slow);
  // Each thread writes its own result, and they are read only after both joins. The placeholder
  // errors make the assertions fail if a result was never set.
  common::Result<HomeWeather> a = common::Error("unset", ""), b = common::Error("unset", "");
  std::thread t1([&] { a = assistant::home_weather(state, request(), client(), at_ms(1000), ALICE); });
  std::thread t2([&] { b = assistant::home_weather(state, request(), client(), at_ms(1000), ALICE); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->expires_at, 10'000);
  EXPECT_EQ(b->expires_at, 10'000);
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(WeatherFetchTest, NoAnswerWithinTheBudgetIsAFailedRequest) {
  auto late = ScriptedReply::json(200, READING);
  late.delay = 3s;
  server.enqueue("GET", "/v1/weather", late);
  // The client allows 100 ms in total and the reply takes 3 s, so no status ever arrives and the
  // message differs from those chosen by status.
  auto w = assistant::home_weather(state, request(), client(100), at_ms(1000), ALICE);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "Weather request failed");
}

// A reading fetched with one account's credential is never answered to another.
TEST_F(WeatherFetchTest, AReadingBelongsToTheAccountThatFetchedIt) {
  server.enqueue("GET", "/v1/weather", ScriptedReply::json(200, with(READING, "location", "Alice's")));
  server.enqueue("GET", "/v1/weather", ScriptedReply::json(200, with(READING, "location", "Bob's")));
  EXPECT_EQ(assistant::home_weather(state, request(), client(), at_ms(1000), ALICE)->location, "Alice's");
  // At 1000 Alice's reading has not expired, so the change of account is the only reason to fetch
  // again. One millisecond later Bob's own reading is reused, which leaves two fetches for three
  // calls.
  EXPECT_EQ(assistant::home_weather(state, request(), client(), at_ms(1000), BOB)->location, "Bob's");
  EXPECT_EQ(assistant::home_weather(state, request(), client(), at_ms(1001), BOB)->location, "Bob's");
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace
