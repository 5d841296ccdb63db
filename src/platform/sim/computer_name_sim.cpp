/*
 * Holds one name in memory behind a mutex: each reading leaves a record in the shared call log,
 * while a test replaces the name directly or through a JSON control.
 */
#include "platform/sim/computer_name_sim.h"

#include <mutex>

namespace platform::sim {
namespace {

class SimComputerNameImpl final : public SimComputerName {
 public:
  explicit SimComputerNameImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::string name() const override {
    log_->record("computer_name", {{"call", "name"}});
    std::lock_guard<std::mutex> lock(mu_);
    return name_;
  }

  void set_name(std::string name) override {
    std::lock_guard<std::mutex> lock(mu_);
    name_ = std::move(name);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"name", name_}};
  }

  common::Status control(const nlohmann::json& c) override {
    // A missing "name" or one that isn't a string throws here, before set_name() runs, so the old
    // name stays; SimDesktop::apply_control() turns the exception into "invalid_control".
    set_name(c.at("name").get<std::string>());
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards name_
  std::string name_ = DEFAULT_COMPUTER_NAME;
};

}  // namespace

std::shared_ptr<SimComputerName> make_computer_name(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimComputerNameImpl>(std::move(log));
}

}  // namespace platform::sim
