/*
 * Holds the activation policy in an atomic, so any thread can read it without a lock, and logs
 * each call that sets it. The policy's text form, defined here as well, serves both the log and
 * the dump.
 */
#include "platform/sim/application_sim.h"

#include <atomic>

namespace platform {

std::string_view to_string(ActivationPolicy p) {
  switch (p) {
    case ActivationPolicy::Regular: return "regular";
    case ActivationPolicy::Accessory: return "accessory";
    case ActivationPolicy::Prohibited: return "prohibited";
  }
  // Reached only by a value outside the enumerators; it gives such a value a text as well.
  return "regular";
}

namespace sim {
namespace {

class SimApplicationImpl final : public SimApplication {
 public:
  explicit SimApplicationImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  void set_activation_policy(ActivationPolicy policy) override {
    policy_.store(policy);
    // Setting the policy it already has is recorded again.
    log_->record("application", {{"call", "set_activation_policy"}, {"policy", to_string(policy)}});
  }
  ActivationPolicy activation_policy() const override { return policy_.load(); }

  nlohmann::json state() override { return {{"activationPolicy", to_string(activation_policy())}}; }

 private:
  const std::shared_ptr<CallLog> log_;
  std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
};

}  // namespace

std::shared_ptr<SimApplication> make_application(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimApplicationImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
