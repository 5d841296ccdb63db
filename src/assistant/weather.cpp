/*
 * Turns a weather reply into a checked HomeWeather, writes one back as JSON, and keeps the latest
 * reading in a shared WeatherState. Given a request, home_weather answers from that state when
 * owner and expiry allow; otherwise it sends the request, judges the status and passes the
 * collected body to read_home_weather. That takes an object, read by key, or an array, read by
 * position, and both fill the same structs. The state changes only after a body has been read
 * successfully, so a failed fetch leaves the held reading alone.
 */
#include "assistant/weather.h"

#include <type_traits>

#include "assistant/codes.h"
#include "common/strict_json.h"

namespace assistant {
namespace {

namespace sj = common::strict_json;

const char* const INVALID = "Invalid weather response";
// 1 << 20 is 1,048,576 bytes, handed to the client as the request's body limit.
constexpr size_t BODY_LIMIT = 1 << 20;

common::Error invalid() { return common::Error(codes::INVALID_WEATHER, INVALID); }

// The positional form's elements, read by the object form's rules.
template <typename T>
bool element(const nlohmann::json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    auto d = sj::as_number(v);
    if (!d) return false;
    out = *d;
  } else {
    // Reached for the int64_t fields; the bool case has its own branch above so that true is not
    // treated as a number.
    auto i = sj::as_signed(v);
    if (!i) return false;
    out = *i;
  }
  return true;
}

// Chosen over the plain overload when the target is optional. Null succeeds and leaves the target
// as it was, which is empty in the fresh structs the readers pass.
template <typename T>
bool element(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) return true;
  // Read into a plain T first, so the inner call picks the other overload and a wrong type leaves
  // the target untouched.
  T value{};
  if (!element(v, value)) return false;
  out = value;
  return true;
}

std::optional<HourlyWeather> read_hour(const nlohmann::json& value) {
  HourlyWeather h;
  if (value.is_array()) {
    // An absent optional still needs its place: [1000, 21.5, null, true, null] is an hour without
    // code or chance, while [1000, 21.5] is refused.
    if (value.size() != 5) return std::nullopt;
    if (!element(value[0], h.time) || !element(value[1], h.temperature) || !element(value[2], h.code) ||
        !element(value[3], h.is_day) || !element(value[4], h.chance)) {
      return std::nullopt;
    }
    return h;
  }
  if (!value.is_object()) return std::nullopt;
  sj::ObjectReader r(value, "hour");
  h.time = r.required<int64_t>("time");
  h.temperature = r.required<double>("temperature");
  h.code = r.optional<int64_t>("code");
  h.is_day = r.optional<bool>("isDay");
  h.chance = r.optional<double>("chance");
  if (!r.ok()) return std::nullopt;
  return h;
}

// One bad hour fails the whole list. The hours before it are then already in the output, so
// callers must drop the struct on false, as both do.
bool read_hours(const nlohmann::json& list, std::vector<HourlyWeather>& out) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    auto hour = read_hour(item);
    if (!hour) return false;
    out.push_back(*hour);
  }
  return true;
}

// [location, temperature, high, low, condition, code, isDay, hourly, sunrise, sunset, expiresAt]
common::Result<HomeWeather> read_positional(const nlohmann::json& value) {
  HomeWeather w;
  // The exact count is checked before any indexing, because the reads below go up to value[10].
  if (value.size() != 11) return invalid();
  if (!element(value[0], w.location) || !element(value[1], w.temperature) || !element(value[2], w.high) ||
      !element(value[3], w.low) || !element(value[4], w.condition) || !element(value[5], w.code) ||
      !element(value[6], w.is_day) || !read_hours(value[7], w.hourly) || !element(value[8], w.sunrise) ||
      !element(value[9], w.sunset) || !element(value[10], w.expires_at)) {
    return invalid();
  }
  return w;
}

}  // namespace

namespace {

// Keeps the key in the written object with a null value when the optional is empty.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

common::Result<HomeWeather> read_home_weather(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return invalid();
  if (value->is_array()) return read_positional(*value);
  if (!value->is_object()) return invalid();
  sj::ObjectReader r(*value, "weather");
  HomeWeather w;
  w.location = r.required<std::string>("location");
  w.temperature = r.required<double>("temperature");
  w.high = r.required<double>("high");
  w.low = r.required<double>("low");
  w.condition = r.required<std::string>("condition");
  w.code = r.required<int64_t>("code");
  w.is_day = r.required<bool>("isDay");
  w.sunrise = r.optional<int64_t>("sunrise");
  w.sunset = r.optional<int64_t>("sunset");
  w.expires_at = r.required<int64_t>("expiresAt");
  // One check covers the field reads above; w may be only partly filled until it passes.
  if (!r.ok()) return invalid();
  // Missing "hourly" is no hours; null or anything but a list is not a reading.
  if (const nlohmann::json* hourly = r.member("hourly")) {
    if (!read_hours(*hourly, w.hourly)) return invalid();
  }
  return w;
}

// Uses ordered_json because the plain json type would sort the keys instead of keeping the order
// written here.
nlohmann::ordered_json write_home_weather(const HomeWeather& w) {
  nlohmann::ordered_json hourly = nlohmann::ordered_json::array();
  for (const auto& h : w.hourly) {
    hourly.push_back(nlohmann::ordered_json{{"time", h.time},
                                            {"temperature", h.temperature},
                                            {"code", or_null(h.code)},
                                            {"isDay", or_null(h.is_day)},
                                            {"chance", or_null(h.chance)}});
  }
  return nlohmann::ordered_json{{"location", w.location},   {"temperature", w.temperature},
                                {"high", w.high},           {"low", w.low},
                                {"condition", w.condition}, {"code", w.code},
                                {"isDay", w.is_day},        {"hourly", hourly},
                                {"sunrise", or_null(w.sunrise)}, {"sunset", or_null(w.sunset)},
                                {"expiresAt", w.expires_at}};
}

common::Result<HomeWeather> home_weather(WeatherState& state, common::Result<common::http::Request> request,
                                         const common::http::Client& client,
                                         std::chrono::system_clock::time_point now, std::string_view user_id) {
  // Signed out answers so even while a reading is held.
  if (!request) return common::Error(codes::WEATHER_SESSION_EXPIRED, "weather_session_expired");
  std::lock_guard<std::mutex> lock(state.mu);
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Expiry is compared in milliseconds since the epoch and is exclusive: with expires_at 5000, a
  // call at 4999 gets the held reading and a call at 5000 fetches again.
  if (state.reading && state.owner == user_id && state.reading->expires_at > now_ms) return *state.reading;

  auto req = std::move(*request);
  req.max_body_bytes = BODY_LIMIT;
  // Stays empty until a response head arrives, which is how no response at all is told apart from
  // a bad one.
  std::optional<int> status;
  std::string body;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return common::http::Flow::Continue;
  };
  auto outcome = client.send(req, handlers);
  // The status is judged before the outcome, so a 401 whose body broke off still reports the
  // expired session.
  if (!status) return common::Error(codes::WEATHER_REQUEST_FAILED, "Weather request failed");
  if (*status == 401) return common::Error(codes::WEATHER_SESSION_EXPIRED, "weather_session_expired");
  if (*status < 200 || *status > 299) {
    return common::Error(codes::WEATHER_UNAVAILABLE, "Weather is temporarily unavailable");
  }
  // A successful status with an unfinished transfer is refused before parsing, so a cut-off body
  // is never stored.
  if (!outcome || *outcome != common::http::Outcome::Completed) return invalid();
  auto reading = read_home_weather(body);
  if (!reading) return reading;
  // Reading and owner are replaced together under the lock, since the check above relies on them
  // matching. The owner is copied because user_id is only a view.
  state.reading = *reading;
  state.owner = std::string(user_id);
  return reading;
}

}  // namespace assistant
