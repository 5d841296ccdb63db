// The simulated platform: what stands in for the operating system's desktop
// facilities on this machine, and the controls tests use to drive it.
//
// Every simulated facility records what it was asked (record), can describe
// its state (for the test-control channel's dump) and accepts controls (what
// to answer next, a screen plugged in, a permission granted...). Tests drive
// the facilities in-process through their Sim* classes; browser tests drive
// them through the test-control channel, which calls apply_control.
//
// Thread-safe: facilities are called from the main thread, runtime workers and
// named threads alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace platform::sim {

// Appends one call to the facility's log: e.g. record("application",
// {{"call","set_activation_policy"},{"policy","accessory"}}).
void record(const std::string& facility, const nlohmann::json& call);
// The calls recorded for a facility since the last reset, oldest first.
std::vector<nlohmann::json> calls(const std::string& facility);

// A facility plugs itself into the dump, the controls and the reset.
struct Facility {
  std::string name;
  std::function<nlohmann::json()> state;                                 // for the dump
  std::function<common::Status(const nlohmann::json& control)> control;  // may be empty
  std::function<void()> reset;                                           // back to defaults
};
void register_facility(Facility facility);

// The one instance of a facility whose class has state(), control(c) and
// reset(), made and registered under `name`. Called once, from the
// facility's accessor:
//   static SimKeychainImpl* instance = make_facility<SimKeychainImpl>("keychain");
template <typename Impl>
Impl* make_facility(std::string name) {
  auto* impl = new Impl();
  register_facility({std::move(name), [impl] { return impl->state(); },
                     [impl](const nlohmann::json& c) { return impl->control(c); }, [impl] { impl->reset(); }});
  return impl;
}

// {"<facility>": {"state": ..., "calls": [...]}, ...}
nlohmann::json dump();
// {"facility": "<name>", ...}: hands the control to that facility.
common::Status apply_control(const nlohmann::json& control);
// Every facility back to its defaults and every call log emptied.
void reset_all();

}  // namespace platform::sim
