// The simulated platform's common parts: the call log every simulated
// facility records into, and what a facility offers the test-control channel.
//
// A simulated desktop (platform/sim/desktop_sim.h) owns one CallLog and one
// instance of each facility; nothing here is process-wide, so two desktops
// never see each other's calls or state.
//
//   auto log = std::make_shared<platform::sim::CallLog>();
//   log->record("application", {{"call", "set_activation_policy"}, {"policy", "accessory"}});
//   auto calls = log->calls("application");   // oldest first
//   auto both = log->calls_in_order({"permissions", "scripting"});   // interleaved as they were made
//
// Thread-safe: facilities are called from the main thread, runtime workers and
// named threads alike.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace platform::sim {

// What each facility of one desktop was asked, per facility, oldest first.
// A log keeps at most the last 1000 calls of each facility: a long-running
// program must not grow it without bound.
class CallLog {
 public:
  void record(const std::string& facility, nlohmann::json call);
  std::vector<nlohmann::json> calls(const std::string& facility) const;
  // The calls of these facilities in the order they were made, each with
  // its facility added under "facility".
  std::vector<nlohmann::json> calls_in_order(const std::vector<std::string>& facilities) const;
  std::map<std::string, std::vector<nlohmann::json>> all() const;

 private:
  struct Entry {
    uint64_t order;
    nlohmann::json call;
  };
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::vector<Entry>> logs_;
  uint64_t recorded_ = 0;
};

// What a simulated facility shows the test-control channel.
class SimFacility {
 public:
  virtual ~SimFacility() = default;
  // The facility's state for the dump.
  virtual nlohmann::json state() = 0;
  // Applies a control ({"facility": "<name>", ...}). Facilities that take no
  // controls keep this answer.
  virtual common::Status control(const nlohmann::json& control);
};

}  // namespace platform::sim
