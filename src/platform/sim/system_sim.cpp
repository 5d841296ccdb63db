#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"
#include "platform/system.h"

namespace platform {
namespace {

struct SimSystem {
  std::mutex mu;  // guards version
  std::string version = "14.5";
};

SimSystem& sim_system() {
  static SimSystem* s = [] {
    auto* impl = new SimSystem();
    sim::register_facility({"system",
                            [impl] {
                              std::lock_guard<std::mutex> lock(impl->mu);
                              return nlohmann::json{{"os", "macos"}, {"version", impl->version}};
                            },
                            [impl](const nlohmann::json& c) -> common::Status {
                              std::lock_guard<std::mutex> lock(impl->mu);
                              impl->version = c.at("version").get<std::string>();
                              return common::ok_status();
                            },
                            [impl] {
                              std::lock_guard<std::mutex> lock(impl->mu);
                              impl->version = "14.5";
                            }});
    return impl;
  }();
  return *s;
}

}  // namespace

std::string os_name() { return "macos"; }

std::string os_version() {
  auto& s = sim_system();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.version;
}

}  // namespace platform
