/*
 * Keeps one version string behind a mutex and reports it with a fixed system name; a test replaces
 * the string directly or through a control, and later readers see the new value.
 */
#include "platform/sim/system_sim.h"

#include <mutex>

namespace platform::sim {
namespace {

class SimSystemImpl final : public SimSystem {
 public:
  std::string os_name() const override { return "macos"; }
  std::string os_version() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return version_;
  }
  void set_version(std::string version) override {
    std::lock_guard<std::mutex> lock(mu_);
    version_ = std::move(version);
  }

  // Takes no lock here, because os_version() locks mu_ itself and that mutex is not recursive.
  nlohmann::json state() override { return {{"os", os_name()}, {"version", os_version()}}; }

  common::Status control(const nlohmann::json& c) override {
    set_version(c.at("version").get<std::string>());
    return common::ok_status();
  }

 private:
  mutable std::mutex mu_;  // guards version_
  std::string version_ = "14.5";
};

}  // namespace

std::shared_ptr<SimSystem> make_system() { return std::make_shared<SimSystemImpl>(); }

}  // namespace platform::sim
