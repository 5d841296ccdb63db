/*
 * Holds two sets of key-down handlers, one for keys pressed in other applications and one for the
 * program's own windows, and feeds them keys on request. key_down picks one set, copies its
 * handlers under the lock and runs them after releasing it, so a handler may add or remove
 * monitors. Handlers must not be empty, as they are called without a check.
 */
#include "platform/sim/key_monitors_sim.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform::sim {
namespace {

class SimKeyMonitorsImpl final : public SimKeyMonitors {
 public:
  explicit SimKeyMonitorsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::optional<KeyMonitorId> add_global_key_down(std::function<void(uint16_t)> handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    const KeyMonitorId id = next_++;
    global_[id] = std::move(handler);
    log_->record("key_monitors", {{"call", "add_global"}, {"id", id}});
    return id;
  }

  std::optional<KeyMonitorId> add_local_key_down(std::function<bool(uint16_t)> handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    const KeyMonitorId id = next_++;
    local_[id] = std::move(handler);
    log_->record("key_monitors", {{"call", "add_local"}, {"id", id}});
    return id;
  }

  void remove(KeyMonitorId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Ids come from one counter shared by both maps, so an id is in at most one of them and the
    // sum is 0 or 1. An unknown or already removed id is ignored and not recorded.
    if (global_.erase(id) + local_.erase(id) == 0) return;
    log_->record("key_monitors", {{"call", "remove"}, {"id", id}});
  }

  bool key_down(uint16_t key_code, bool own_app) override {
    if (!own_app) {
      std::vector<std::function<void(uint16_t)>> run;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [id, fn] : global_) run.push_back(fn);
      }
      for (auto& fn : run) fn(key_code);
      return true;
    }
    std::vector<std::function<bool(uint16_t)>> run;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The map is ordered by id and ids only grow, so the copies run oldest first. A monitor
      // removed by an earlier handler during this same key still runs from its copy.
      for (const auto& [id, fn] : local_) run.push_back(fn);
    }
    for (auto& fn : run) {
      if (fn(key_code)) return false;
    }
    return true;
  }

  size_t global_monitors() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return global_.size();
  }
  size_t local_monitors() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return local_.size();
  }

  // Takes no lock here: both counters lock mu_ themselves, and one thread must not lock a
  // std::mutex twice.
  nlohmann::json state() override { return {{"global", global_monitors()}, {"local", local_monitors()}}; }

  common::Status control(const nlohmann::json& c) override {
    // Presence is tested first because [] on a const json needs the key to exist. 0 to 65535 pass;
    // 65536, -1 and 53.0 are refused, so the narrowing to uint16_t below loses nothing.
    const bool code_ok = c.contains("keyCode") && c["keyCode"].is_number_integer() &&
                         (c["keyCode"].is_number_unsigned() || c["keyCode"].get<int64_t>() >= 0) &&
                         c["keyCode"].get<uint64_t>() <= 0xffff;
    if (c.value("action", "") != "key_down" || !code_ok) {
      return common::Error("invalid_control", "key_monitors takes \"key_down\" with keyCode (and ownApp)");
    }
    key_down(c["keyCode"].get<uint16_t>(), c.value("ownApp", false));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards the three below
  std::map<KeyMonitorId, std::function<void(uint16_t)>> global_;
  std::map<KeyMonitorId, std::function<bool(uint16_t)>> local_;
  KeyMonitorId next_ = 1;
};

}  // namespace

std::shared_ptr<SimKeyMonitors> make_key_monitors(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimKeyMonitorsImpl>(std::move(log));
}

}  // namespace platform::sim
