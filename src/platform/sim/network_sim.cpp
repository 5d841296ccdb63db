/*
 * Answers which interface carries the default route from one stored optional name, where nullopt
 * means there is no route. Tests change it directly or through control(), which checks the JSON
 * and then uses the same setter. Queries are logged; changes and dumps are not.
 */
#include "platform/sim/network_sim.h"

#include <mutex>

namespace platform::sim {
namespace {

constexpr const char* DEFAULT_INTERFACE = "en0";

class SimNetworkImpl final : public SimNetwork {
 public:
  explicit SimNetworkImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::optional<std::string> default_route_interface() override {
    std::optional<std::string> out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      out = interface_;
    }
    // Logged after mu_ is released; the copy taken above is returned even if a test changes the
    // route meanwhile.
    log_->record("network", {{"call", "default_route_interface"}});
    return out;
  }

  void set_default_route_interface(std::optional<std::string> name) override {
    std::lock_guard<std::mutex> lock(mu_);
    interface_ = std::move(name);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"defaultRouteInterface", interface_ ? nlohmann::json(*interface_) : nlohmann::json(nullptr)}};
  }

  common::Status control(const nlohmann::json& c) override {
    // A missing key is an error, while an explicit null is a value that removes the route. Both
    // checks precede the setter, so a rejected control leaves the route as it was.
    if (!c.contains("defaultRouteInterface")) {
      return common::Error("invalid_control", "the network control sets defaultRouteInterface");
    }
    const auto& v = c["defaultRouteInterface"];
    if (!v.is_null() && !v.is_string()) {
      return common::Error("invalid_control", "defaultRouteInterface is an interface name or null");
    }
    set_default_route_interface(v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>()));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards interface_
  std::optional<std::string> interface_ = DEFAULT_INTERFACE;
};

}  // namespace

std::shared_ptr<SimNetwork> make_network(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimNetworkImpl>(std::move(log));
}

}  // namespace platform::sim
