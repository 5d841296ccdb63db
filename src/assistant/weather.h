// Home's weather: the reading the maker API gives for the user's place, kept
// in memory until the moment the API says it expires and handed to every
// caller until then. The request carries no location; the service decides.
//
//   auto state = app.state<assistant::AssistantState>();   // its `weather`
//   auto reading = assistant::home_weather(state, gateway->home_weather_request(), *client, clock.now(),
//                                          gateway->user_id().value_or(""));
//
// Answers (error messages, as the Home page reads them):
//   "weather_session_expired"             no maker endpoint (signed out), or status 401
//   "Weather request failed"              no response within the budget
//   "Weather is temporarily unavailable"  any other status outside 200..299
//   "Invalid weather response"            the body unreadable or not a reading
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "common/result.h"

namespace assistant {

struct HourlyWeather {
  int64_t time = 0;
  double temperature = 0;
  std::optional<int64_t> code;
  std::optional<bool> is_day;
  std::optional<double> chance;
};

struct HomeWeather {
  std::string location;
  double temperature = 0;
  double high = 0;
  double low = 0;
  std::string condition;
  int64_t code = 0;
  bool is_day = false;
  std::vector<HourlyWeather> hourly;
  std::optional<int64_t> sunrise;
  std::optional<int64_t> sunset;
  int64_t expires_at = 0;
};

inline constexpr std::chrono::seconds WEATHER_BUDGET{15};

// The last reading and the account it was fetched for: another account's
// reading is never answered (it was fetched with that account's credential).
// Held across a fetch, so concurrent callers wait for the one in flight and
// then answer from memory.
struct WeatherState {
  std::mutex mu;
  std::optional<HomeWeather> reading;
  std::string owner;  // the user id the reading was fetched for
};

// A reply body as one reading, an object or the positional form (an array of
// the eleven values in the order written below, hours as arrays of five);
// "Invalid weather response" otherwise.
common::Result<HomeWeather> read_home_weather(std::string_view body);
// All eleven keys in order; absent optional values as null.
nlohmann::ordered_json write_home_weather(const HomeWeather& w);

// `client` carries the whole-call budget (WEATHER_BUDGET); `user_id` is the
// signed-in account the request speaks for. Blocks: call on the blocking pool.
common::Result<HomeWeather> home_weather(WeatherState& state, common::Result<common::http::Request> request,
                                         const common::http::Client& client,
                                         std::chrono::system_clock::time_point now, std::string_view user_id);

}  // namespace assistant
