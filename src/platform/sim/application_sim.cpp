// Simulated application: remembers its activation policy and records changes.
#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/application.h"
#include "platform/sim/sim.h"

namespace platform {

std::string_view to_string(ActivationPolicy p) {
  switch (p) {
    case ActivationPolicy::Regular: return "regular";
    case ActivationPolicy::Accessory: return "accessory";
    case ActivationPolicy::Prohibited: return "prohibited";
  }
  return "regular";
}

namespace {

class SimApplication final : public Application {
 public:
  void set_activation_policy(ActivationPolicy policy) override {
    policy_.store(policy);
    sim::record("application", {{"call", "set_activation_policy"}, {"policy", to_string(policy)}});
  }
  ActivationPolicy activation_policy() const override { return policy_.load(); }
  void reset() { policy_.store(ActivationPolicy::Regular); }

 private:
  std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
};

}  // namespace

Application& application() {
  static SimApplication* instance = [] {
    auto* impl = new SimApplication();
    sim::register_facility(
        {"application",
         [impl] { return nlohmann::json{{"activationPolicy", to_string(impl->activation_policy())}}; },
         nullptr, [impl] { impl->reset(); }});
    return impl;
  }();
  return *instance;
}

}  // namespace platform
