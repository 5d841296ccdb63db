/*
 * Serves the page-side needs around the Assistant: Home's weather reading, the tunnel check before
 * a speed test, and the outside addresses the cards show or measure against. rows() ties each
 * command name to its function and to the type of its reply, so a change to a reply's shape has to
 * be made in both places. The weather command collects what it needs from the app on the calling
 * thread and finishes on the blocking pool, taking the reply object along; the other two return
 * their answer directly.
 */
#include "assistant/commands.h"

#include "account/account_gate.h"
#include "assistant/assistant_state.h"
#include "assistant/codes.h"
#include "assistant/speed_test.h"
#include "config/endpoints.h"
#include "host/app.h"
#include "host/runtime.h"

namespace assistant::commands {

void get_home_weather(ipc::Call call, ipc::Reply reply) {
  auto& app = call.app();
  auto gateway = app.state<account::GatewayState>();
  auto state = app.state<AssistantState>();
  if (!gateway || !state) return reply(common::Error(codes::WEATHER_SESSION_EXPIRED, "weather_session_expired"));
  // Prepared before the reading's lock is taken; the reading belongs to the
  // account whose credential fetches it.
  std::string user_id = gateway->user_id().value_or("");
  // Request, options, time and user id are all fixed here, so the pool task does not touch the
  // app; of the app's state it shares only what it captured.
  auto request = gateway->home_weather_request();
  auto options = gateway->client_options();
  // The exchange as a whole gets WEATHER_BUDGET, whatever total the gateway's own options carry.
  options.total_timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(WEATHER_BUDGET).count();
  const auto now = app.desktop().clock().now();
  // mutable is needed because the task moves the request out of its own capture. Each path in it
  // replies once and then ends.
  host::runtime::spawn_blocking([state, request = std::move(request), options, now, user_id, reply]() mutable {
    auto client = common::http::Client::create(options);
    if (!client) return reply(common::Error(codes::WEATHER_REQUEST_FAILED, "Weather request failed"));
    auto reading = home_weather(state->weather, std::move(request), *client, now, user_id);
    if (!reading) return reply(reading.take_error());
    reply.ordered(write_home_weather(*reading));
  });
}

ipc::Answer speed_test_vpn_active(const ipc::Call& call) {
  return nlohmann::json(assistant::speed_test::speed_test_vpn_active(call.app().desktop().network()));
}

// What the overlay's Assistant cards need to know of the outside services:
// where the speed test measures (null when the configured address is not a
// usable https address), the grounding redirect host of web-search citations
// and the weather provider's home page.
ipc::Answer assistant_services(const ipc::Call&) {
  const auto& e = config::endpoints();
  nlohmann::json speed = nullptr;
  if (auto origin = config::https_origin(e.speed_test)) {
    // The origin the page's policy allows, with the configured path kept.
    std::string_view rest = std::string_view(e.speed_test).substr(std::string_view("https://").size());
    const size_t slash = rest.find('/');
    // A configured path "/down/" is appended as "/down", and a lone "/" or no path leaves just the
    // origin.
    std::string path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    while (!path.empty() && path.back() == '/') path.pop_back();
    speed = *origin + path;
  }
  return nlohmann::json{{"speedTestUrl", speed},
                        {"groundingRedirectHost", e.grounding_redirect_host},
                        {"weatherProviderHome", e.weather_provider_home}};
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  // A structured binding has to name every member of RowParams, although only app is used below.
  const auto [app, state, window, request, id] = RowParams{};
  // Home's weather reading (assistant/weather.h, write_home_weather).
  const Type weather = t::record({{"location", t::text()},
                                  {"temperature", t::number()},
                                  {"high", t::number()},
                                  {"low", t::number()},
                                  {"condition", t::text()},
                                  {"code", t::integer()},
                                  {"isDay", t::boolean()},
                                  {"hourly", t::list(t::record({{"time", t::integer()},
                                                                {"temperature", t::number()},
                                                                {"code", t::nullable(t::integer())},
                                                                {"isDay", t::nullable(t::boolean())},
                                                                {"chance", t::nullable(t::number())}}))},
                                  {"sunrise", t::nullable(t::integer())},
                                  {"sunset", t::nullable(t::integer())},
                                  {"expiresAt", t::integer()}});
  // The two functions that return an ipc::Answer are marked Run::Sync; get_home_weather answers
  // through its reply object and is not. speedTestUrl is nullable because assistant_services
  // leaves it null without an https origin.
  return {
      {"get_home_weather", {app}, get_home_weather, weather},
      {"speed_test_vpn_active", Run::Sync, {}, speed_test_vpn_active, t::boolean(), {"visualizer"}},
      {"assistant_services", Run::Sync, {}, assistant_services,
       t::record({{"speedTestUrl", t::nullable(t::text())},
                  {"groundingRedirectHost", t::text()},
                  {"weatherProviderHome", t::text()}}),
       {"visualizer"}},
  };
}

}  // namespace assistant::commands
