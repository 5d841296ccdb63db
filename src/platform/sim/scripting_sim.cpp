#include "platform/sim/scripting_sim.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {
namespace sim {
namespace {

class SimScriptingImpl final : public SimScripting {
 public:
  explicit SimScriptingImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::string> run(const FixedScript& script, std::chrono::milliseconds limit) override {
    const std::string source(script.source());
    log_->record("scripting", {{"call", "run"}, {"script", source}, {"limitMs", limit.count()}});
    std::unique_lock<std::mutex> lock(mu_);
    run_.push_back(source);
    if (!cv_.wait_for(lock, limit, [&] { return !held_; })) {
      return common::Error("script_timed_out", "the script did not answer within " + std::to_string(limit.count()) + " ms");
    }
    auto it = answers_.find(source);
    if (it == answers_.end()) return std::string();
    return it->second;
  }

  int automation_permission(std::string_view bundle_id, std::string_view event_class, std::string_view event_id,
                            bool ask) override {
    log_->record("scripting", {{"call", "automation_permission"},
                               {"bundleId", bundle_id},
                               {"eventClass", event_class},
                               {"eventId", event_id},
                               {"ask", ask}});
    std::lock_guard<std::mutex> lock(mu_);
    auto it = automation_.find(std::string(bundle_id));
    return it == automation_.end() ? automation_code::NEEDS_CONSENT : it->second;
  }

  void answer(std::string_view source, common::Result<std::string> outcome) override {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert_or_assign(std::string(source), std::move(outcome));
  }

  void hold(bool held) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = held;
    }
    cv_.notify_all();
  }

  void set_automation(std::string_view bundle_id, int code) override {
    std::lock_guard<std::mutex> lock(mu_);
    automation_.insert_or_assign(std::string(bundle_id), code);
  }

  std::vector<std::string> scripts_run() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return run_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"held", held_}, {"automation", automation_}, {"scriptsRun", run_.size()}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (!c.contains("answers") && !c.contains("automation")) {
      return common::Error("invalid_control", "the scripting control sets answers or automation");
    }
    if (auto it = c.find("answers"); it != c.end()) {
      for (const auto& a : *it) {
        const auto source = a.at("script").get<std::string>();
        if (a.contains("error")) {
          answer(source, common::Error("script_failed", a["error"].get<std::string>()));
        } else {
          answer(source, a.value("result", std::string()));
        }
      }
    }
    if (auto it = c.find("automation"); it != c.end()) {
      for (const auto& [bundle, code] : it->items()) set_automation(bundle, code.get<int>());
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, common::Result<std::string>> answers_;
  std::map<std::string, int> automation_;
  std::vector<std::string> run_;
};

}  // namespace

std::shared_ptr<SimScripting> make_scripting(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimScriptingImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
