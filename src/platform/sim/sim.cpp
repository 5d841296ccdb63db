#include "platform/sim/sim.h"

namespace platform::sim {
namespace {

constexpr size_t MAX_CALLS_PER_FACILITY = 1000;

}  // namespace

void CallLog::record(const std::string& facility, nlohmann::json call) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& log = logs_[facility];
  if (log.size() >= MAX_CALLS_PER_FACILITY) log.erase(log.begin());
  log.push_back(std::move(call));
}

std::vector<nlohmann::json> CallLog::calls(const std::string& facility) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = logs_.find(facility);
  return it == logs_.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::map<std::string, std::vector<nlohmann::json>> CallLog::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logs_;
}

common::Status SimFacility::control(const nlohmann::json& control) {
  return common::Error("unknown_facility",
                       "no simulated facility takes controls named " + control.value("facility", std::string()));
}

}  // namespace platform::sim
