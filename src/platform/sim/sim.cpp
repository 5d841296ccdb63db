#include "platform/sim/sim.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform::sim {
namespace {

// Guards FACILITIES and CALLS; facilities register at start-up, calls are
// recorded from any thread.
std::mutex MUTEX;
std::map<std::string, Facility>& facilities() {
  static auto* f = new std::map<std::string, Facility>();
  return *f;
}
std::map<std::string, std::vector<nlohmann::json>>& call_logs() {
  static auto* c = new std::map<std::string, std::vector<nlohmann::json>>();
  return *c;
}

// A call log is a diagnostic aid; a long-running program must not grow it without bound.
constexpr size_t MAX_CALLS_PER_FACILITY = 1000;

}  // namespace

void record(const std::string& facility, const nlohmann::json& call) {
  std::lock_guard<std::mutex> lock(MUTEX);
  auto& log = call_logs()[facility];
  if (log.size() >= MAX_CALLS_PER_FACILITY) log.erase(log.begin());
  log.push_back(call);
}

std::vector<nlohmann::json> calls(const std::string& facility) {
  std::lock_guard<std::mutex> lock(MUTEX);
  auto it = call_logs().find(facility);
  return it == call_logs().end() ? std::vector<nlohmann::json>{} : it->second;
}

void register_facility(Facility facility) {
  std::lock_guard<std::mutex> lock(MUTEX);
  auto name = facility.name;
  facilities()[name] = std::move(facility);
}

nlohmann::json dump() {
  std::map<std::string, Facility> copy;
  std::map<std::string, std::vector<nlohmann::json>> logs;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    copy = facilities();
    logs = call_logs();
  }
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, f] : copy) {
    out[name]["state"] = f.state ? f.state() : nlohmann::json(nullptr);
    out[name]["calls"] = logs[name];
  }
  for (const auto& [name, log] : logs) {
    if (!out.contains(name)) out[name]["calls"] = log;
  }
  return out;
}

common::Status apply_control(const nlohmann::json& control) {
  if (!control.is_object() || !control.contains("facility") || !control["facility"].is_string()) {
    return common::Error("invalid_control", "a control names its facility");
  }
  const std::string name = control["facility"].get<std::string>();
  std::function<common::Status(const nlohmann::json&)> fn;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = facilities().find(name);
    if (it == facilities().end() || !it->second.control) {
      return common::Error("unknown_facility", "no simulated facility takes controls named " + name);
    }
    fn = it->second.control;
  }
  try {
    return fn(control);
  } catch (const nlohmann::json::exception& e) {
    return common::Error("invalid_control", std::string("malformed control: ") + e.what());
  }
}

void reset_all() {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    call_logs().clear();
    for (auto& [name, f] : facilities()) {
      if (f.reset) resets.push_back(f.reset);
    }
  }
  for (auto& r : resets) r();
}

}  // namespace platform::sim
