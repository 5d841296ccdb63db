// The failure codes of the assistant area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace assistant::codes {

inline constexpr const char* COMMAND_FAILED = "command_failed";
inline constexpr const char* INVALID_ACTION = "invalid_action";
inline constexpr const char* INVALID_CARD = "invalid_card";
inline constexpr const char* INVALID_TURN = "invalid_turn";
inline constexpr const char* INVALID_WEATHER = "invalid_weather";
inline constexpr const char* IP_LOCATION = "ip_location";
inline constexpr const char* WEATHER_REQUEST_FAILED = "weather_request_failed";
inline constexpr const char* WEATHER_SESSION_EXPIRED = "weather_session_expired";
inline constexpr const char* WEATHER_UNAVAILABLE = "weather_unavailable";

inline std::vector<std::string> all() {
  return {COMMAND_FAILED, INVALID_ACTION, INVALID_CARD, INVALID_TURN, INVALID_WEATHER, IP_LOCATION,
          WEATHER_REQUEST_FAILED, WEATHER_SESSION_EXPIRED, WEATHER_UNAVAILABLE};
}

}  // namespace assistant::codes
