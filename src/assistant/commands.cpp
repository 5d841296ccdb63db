#include "assistant/commands.h"
#include "assistant/speed_test.h"
#include "host/app.h"

namespace assistant::commands {

ipc::Answer get_home_weather(const ipc::Call& call) { return ipc::not_available_yet(call); }

ipc::Answer speed_test_vpn_active(const ipc::Call& call) {
  return nlohmann::json(assistant::speed_test::speed_test_vpn_active(call.app().desktop().network()));
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"get_home_weather", Run::Async, {app}, get_home_weather},
      {"speed_test_vpn_active", Run::Sync, {}, speed_test_vpn_active, t::boolean()},
  };
}

}  // namespace assistant::commands
