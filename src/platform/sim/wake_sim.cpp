/*
 * Keeps wake observers in a map and runs them when a test calls wake() or sends the control. Ids
 * count up from 1 and are not reused, so the map's key order is also the order in which observers
 * were added.
 */
#include "platform/sim/wake_sim.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::sim {
namespace {

class SimWakeImpl final : public SimWake {
 public:
  explicit SimWakeImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  WakeObserverId observe_did_wake(std::function<void()> observer) override {
    std::lock_guard<std::mutex> lock(mu_);
    WakeObserverId id = next_++;
    observers_[id] = std::move(observer);
    log_->record("wake", {{"call", "observe"}, {"id", id}});
    return id;
  }

  void stop_observing(WakeObserverId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    // An unknown id erases nothing, but the call is still recorded.
    observers_.erase(id);
    log_->record("wake", {{"call", "stop_observing"}, {"id", id}});
  }

  size_t wake() override {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Copied so that the observers run without the lock and may themselves observe or stop
      // observing. Such changes count from the next wake: an observer removed by an earlier one
      // during this run still runs.
      for (const auto& [id, fn] : observers_) run.push_back(fn);
    }
    for (auto& fn : run) fn();
    return run.size();
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"observers", observers_.size()}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.value("action", "") != "wake") return common::Error("invalid_control", "wake takes the action \"wake\"");
    wake();
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards observers_ and next_
  std::map<WakeObserverId, std::function<void()>> observers_;
  WakeObserverId next_ = 1;
};

}  // namespace

std::shared_ptr<SimWake> make_wake(std::shared_ptr<CallLog> log) { return std::make_shared<SimWakeImpl>(std::move(log)); }

}  // namespace platform::sim
