/*
 * Keeps the recorded calls of each facility in a bounded list and hands out copies of them. One
 * counter numbers calls across all facilities, which is what lets separate lists be merged back
 * into the order they were made. Facilities without controls of their own share the refusal at the
 * end.
 */
#include "platform/sim/sim.h"

#include <algorithm>

namespace platform::sim {
namespace {

constexpr size_t MAX_CALLS_PER_FACILITY = 1000;

}  // namespace

void CallLog::record(const std::string& facility, nlohmann::json call) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& log = logs_[facility];
  // At the limit the oldest entry goes first: call 1001 drops call 1, and 1000 remain.
  if (log.size() >= MAX_CALLS_PER_FACILITY) log.erase(log.begin());
  log.push_back(Entry{recorded_++, std::move(call)});
}

std::vector<nlohmann::json> CallLog::calls(const std::string& facility) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<nlohmann::json> out;
  if (auto it = logs_.find(facility); it != logs_.end()) {
    for (const auto& e : it->second) out.push_back(e.call);
  }
  return out;
}

std::vector<nlohmann::json> CallLog::calls_in_order(const std::vector<std::string>& facilities) const {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& facility : facilities) {
      auto it = logs_.find(facility);
      if (it == logs_.end()) continue;
      for (const auto& e : it->second) {
        entries.push_back(e);
        // Written to the copy, so the stored call does not gain the member.
        entries.back().call["facility"] = facility;
      }
    }
  }
  // Sorting works on copies and needs no lock. Entries numbered 0 and 2 from one facility and 1
  // from another come out as 0, 1, 2.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<nlohmann::json> out;
  for (auto& e : entries) out.push_back(std::move(e.call));
  return out;
}

std::map<std::string, std::vector<nlohmann::json>> CallLog::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::map<std::string, std::vector<nlohmann::json>> out;
  for (const auto& [facility, log] : logs_) {
    auto& calls = out[facility];
    for (const auto& e : log) calls.push_back(e.call);
  }
  return out;
}

common::Status SimFacility::control(const nlohmann::json& control) {
  return common::Error("unknown_facility",
                       "no simulated facility takes controls named " + control.value("facility", std::string()));
}

}  // namespace platform::sim
