// The assistant area's state, one per App: Home's weather reading and the
// place looked up from the public network address.
//
//   auto state = app.state<assistant::AssistantState>();
//   auto reading = assistant::home_weather(state->weather, ...);
//   auto place = assistant::ip_location::Locator::locate(state->location, ...);
#pragma once

#include <memory>
#include <string>

#include "assistant/ip_location.h"
#include "assistant/weather.h"

namespace assistant {

struct AssistantState {
  // `ip_location_url`: the geolocation service's base address (https).
  explicit AssistantState(std::string ip_location_url)
      : location(std::make_shared<ip_location::Locator>(std::move(ip_location_url))) {}

  WeatherState weather;
  const std::shared_ptr<ip_location::Locator> location;
};

}  // namespace assistant
