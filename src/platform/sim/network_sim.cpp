// Simulated network: a default route over "en0" until a test says otherwise.
//
//   POST /__test/platform {"facility": "network", "defaultRouteInterface": "utun4"}   // or null: no route
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/network.h"
#include "platform/sim/sim.h"

namespace platform {
namespace {

constexpr const char* DEFAULT_INTERFACE = "en0";

class SimNetwork final : public Network {
 public:
  std::optional<std::string> default_route_interface() override {
    std::optional<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      out = interface_;
    }
    sim::record("network", {{"call", "default_route_interface"}});
    return out;
  }

  nlohmann::json state() {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"defaultRouteInterface", interface_ ? nlohmann::json(*interface_) : nlohmann::json(nullptr)}};
  }

  common::Status control(const nlohmann::json& c) {
    if (!c.contains("defaultRouteInterface")) {
      return common::Error("invalid_control", "the network control sets defaultRouteInterface");
    }
    const auto& v = c["defaultRouteInterface"];
    if (!v.is_null() && !v.is_string()) {
      return common::Error("invalid_control", "defaultRouteInterface is an interface name or null");
    }
    std::lock_guard<std::mutex> lock(mu_);
    interface_ = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    return common::ok_status();
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    interface_ = DEFAULT_INTERFACE;
  }

 private:
  std::mutex mu_;  // guards interface_
  std::optional<std::string> interface_ = DEFAULT_INTERFACE;
};

}  // namespace

Network& network() {
  static SimNetwork* instance = sim::make_facility<SimNetwork>("network");
  return *instance;
}

}  // namespace platform
