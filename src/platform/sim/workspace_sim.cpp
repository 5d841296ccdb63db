/*
 * Keeps a frontmost application and a list of running ones in memory, both starting as the default
 * application. The two queries record themselves in the shared call log and return copies, while
 * tests change the state through the setters or through JSON given to control. One mutex guards
 * both fields, and each setter restores the rule that a frontmost application is also in the
 * running list.
 */
#include "platform/sim/workspace_sim.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>


namespace platform {
namespace sim {
namespace {

nlohmann::json app_json(const RunningApplication& a) {
  return {{"name", a.name}, {"bundleId", a.bundle_id}, {"pid", a.pid}};
}

common::Result<RunningApplication> app_from(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer()) {
    return common::Error("invalid_control", "an application is {name, bundleId, pid}");
  }
  // A missing name or bundle identifier reads as empty, as the desktop reports it.
  return RunningApplication{j.value("name", std::string()), j.value("bundleId", std::string()),
                            j["pid"].get<int32_t>()};
}

class SimWorkspaceImpl final : public SimWorkspace {
 public:
  explicit SimWorkspaceImpl(std::shared_ptr<CallLog> log)
      : log_(std::move(log)), frontmost_(default_application()), running_{default_application()} {}

  std::optional<RunningApplication> frontmost_application() override {
    log_->record("workspace", {{"call", "frontmost_application"}});
    std::lock_guard<std::mutex> lock(mu_);
    return frontmost_;
  }
  std::vector<RunningApplication> running_applications() override {
    log_->record("workspace", {{"call", "running_applications"}});
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }

  // Adds the application only when no equal entry exists, so making a running one frontmost
  // creates no duplicate. An empty value clears the frontmost application and leaves the list
  // alone.
  void set_frontmost(std::optional<RunningApplication> app) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (app && std::find(running_.begin(), running_.end(), *app) == running_.end()) running_.push_back(*app);
    frontmost_ = std::move(app);
  }
  void set_running(std::vector<RunningApplication> apps) override {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = std::move(apps);
    // An application that quit cannot stay frontmost.
    if (frontmost_ && std::find(running_.begin(), running_.end(), *frontmost_) == running_.end()) {
      // Nothing takes its place: the frontmost application stays empty until set_frontmost is
      // called again, even if other applications are running.
      frontmost_.reset();
    }
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json running = nlohmann::json::array();
    for (const auto& a : running_) running.push_back(app_json(a));
    return {{"frontmost", frontmost_ ? app_json(*frontmost_) : nlohmann::json(nullptr)}, {"running", running}};
  }

  // Parses the whole request before changing anything, so a malformed entry leaves the state as it
  // was. It must not hold mu_ itself, because the setters lock it and std::mutex is not recursive.
  common::Status control(const nlohmann::json& c) override {
    std::optional<std::vector<RunningApplication>> running;
    // The outer optional tells whether the key was given, the inner one whether it named an
    // application; an explicit null therefore clears the frontmost one, while a missing key leaves
    // it to set_running.
    std::optional<std::optional<RunningApplication>> frontmost;
    if (auto it = c.find("running"); it != c.end()) {
      if (!it->is_array()) return common::Error("invalid_control", "running is a list of applications");
      running.emplace();
      for (const auto& j : *it) {
        auto app = app_from(j);
        if (!app) return app.take_error();
        running->push_back(std::move(*app));
      }
    }
    if (auto it = c.find("frontmost"); it != c.end()) {
      if (it->is_null()) {
        frontmost = std::optional<RunningApplication>();
      } else {
        auto app = app_from(*it);
        if (!app) return app.take_error();
        frontmost = std::optional<RunningApplication>(std::move(*app));
      }
    }
    if (!running && !frontmost) {
      return common::Error("invalid_control", "the workspace control sets frontmost or running");
    }
    // With an empty running list and Safari as frontmost, this order ends with Safari running and
    // frontmost; the reverse would add Safari and then drop it again.
    if (running) set_running(std::move(*running));
    if (frontmost) set_frontmost(std::move(*frontmost));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards frontmost_ and running_
  std::optional<RunningApplication> frontmost_;
  std::vector<RunningApplication> running_;
};

}  // namespace

RunningApplication SimWorkspace::default_application() { return {"Finder", "com.apple.finder", 401}; }

std::shared_ptr<SimWorkspace> make_workspace(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimWorkspaceImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
