// Simulated wake notifications: tests wake the computer.
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"
#include "platform/wake.h"

namespace platform {
namespace {

class SimWake final : public WakeNotifications {
 public:
  WakeObserverId observe_did_wake(std::function<void()> observer) override {
    std::lock_guard<std::mutex> lock(mu_);
    WakeObserverId id = next_++;
    observers_[id] = std::move(observer);
    sim::record("wake", {{"call", "observe"}, {"id", id}});
    return id;
  }

  void stop_observing(WakeObserverId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    observers_.erase(id);
    sim::record("wake", {{"call", "stop_observing"}, {"id", id}});
  }

  size_t wake() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [id, fn] : observers_) run.push_back(fn);
    }
    for (auto& fn : run) fn();
    return run.size();
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    observers_.clear();
  }

  nlohmann::json state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"observers", observers_.size()}};
  }

 private:
  mutable std::mutex mu_;  // guards observers_ and next_
  std::map<WakeObserverId, std::function<void()>> observers_;
  WakeObserverId next_ = 1;
};

SimWake& sim_wake() {
  static SimWake* instance = [] {
    auto* impl = new SimWake();
    sim::register_facility({"wake", [impl] { return impl->state(); },
                            [impl](const nlohmann::json& c) -> common::Status {
                              if (c.value("action", "") != "wake") {
                                return common::Error("invalid_control", "wake takes the action \"wake\"");
                              }
                              impl->wake();
                              return common::ok_status();
                            },
                            [impl] { impl->reset(); }});
    return impl;
  }();
  return *instance;
}

}  // namespace

WakeNotifications& wake_notifications() { return sim_wake(); }

namespace sim {
size_t wake() { return sim_wake().wake(); }
}  // namespace sim

}  // namespace platform
