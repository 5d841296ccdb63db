/*
 * Stands in for script execution and automation permission checks by looking answers up in tables
 * that tests fill. A run is logged, waits while the facility is held, then returns the answer
 * stored for its exact text. A permission check first asks the workspace whether the application
 * runs, then reads that application's codes, and asking can change them for later checks. Setters
 * and JSON controls fill both tables under the mutex that runs and checks take.
 */
#include "platform/sim/scripting_sim.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {
namespace sim {
namespace {

// The defaults describe an application nobody has decided about: a check needs consent, and asking
// leaves it that way.
struct AutomationAnswers {
  int code = automation_code::WOULD_REQUIRE_CONSENT;
  int asked_code = automation_code::WOULD_REQUIRE_CONSENT;
};

class SimScriptingImpl final : public SimScripting {
 public:
  SimScriptingImpl(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace)
      : log_(std::move(log)), workspace_(std::move(workspace)) {}

  common::Result<std::string> run(const FixedScript& script, std::chrono::milliseconds limit) override {
    const std::string source(script.source());
    // Logged before the wait, so a test can see that a held run has begun. The entry stays even if
    // the run times out.
    log_->record("scripting", {{"call", "run"}, {"script", source}, {"limitMs", limit.count()}});
    // A unique_lock because the wait gives the mutex up while blocked; otherwise hold could never
    // get in to release the run.
    std::unique_lock<std::mutex> lock(mu_);
    run_.push_back(source);
    // The predicate is tested before waiting and after each wakeup. A run that is not held goes on
    // at once even with a limit of 0, and a spurious wakeup does not end the wait.
    if (!cv_.wait_for(lock, limit, [&] { return !held_; })) {
      return common::Error("script_timed_out", "the script did not answer within " + std::to_string(limit.count()) + " ms");
    }
    // Looked up after the wait, so an answer set during the hold is the one returned.
    auto it = answers_.find(source);
    if (it == answers_.end()) return std::string();
    return it->second;
  }

  int automation_permission(std::string_view bundle_id, std::string_view event_class, std::string_view event_id,
                            bool ask) override {
    // Asked before mu_ is taken, so the workspace is never called with this lock held.
    const bool running = runs(bundle_id);
    int code = automation_code::PROCESS_NOT_FOUND;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (running) {
        auto it = automation_.find(std::string(bundle_id));
        const AutomationAnswers answers = it == automation_.end() ? AutomationAnswers{} : it->second;
        code = answers.code;
        // With codes {WOULD_REQUIRE_CONSENT, GRANTED}, a check without asking gives the first and
        // leaves it. Asking gives GRANTED and stores it, so a later check without asking gives
        // GRANTED too.
        if (ask && code == automation_code::WOULD_REQUIRE_CONSENT) {
          code = answers.asked_code;
          // The user's answer stands from now on.
          if (code == automation_code::GRANTED || code == automation_code::NOT_PERMITTED) {
            automation_.insert_or_assign(std::string(bundle_id), AutomationAnswers{code, answers.asked_code});
          }
        }
      }
    }
    log_->record("scripting", {{"call", "automation_permission"},
                               {"bundleId", bundle_id},
                               {"eventClass", event_class},
                               {"eventId", event_id},
                               {"ask", ask},
                               {"code", code}});
    return code;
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
    // Several runs may be waiting, so all are woken. After hold(true) they find held_ still set
    // and keep waiting out their limits.
    cv_.notify_all();
  }

  void set_automation(std::string_view bundle_id, int code, int asked_code) override {
    std::lock_guard<std::mutex> lock(mu_);
    automation_.insert_or_assign(std::string(bundle_id), AutomationAnswers{code, asked_code});
  }

  std::vector<std::string> scripts_run() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return run_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json automation = nlohmann::json::object();
    for (const auto& [id, a] : automation_) automation[id] = {{"code", a.code}, {"askedCode", a.asked_code}};
    return {{"held", held_}, {"automation", automation}, {"scriptsRun", run_.size()}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (!c.contains("answers") && !c.contains("automation")) {
      return common::Error("invalid_control", "the scripting control sets answers or automation");
    }
    if (auto it = c.find("answers"); it != c.end()) {
      for (const auto& a : *it) {
        const auto source = a.at("script").get<std::string>();
        // An error wins when both members are given; with neither, the script answers the empty
        // string.
        if (a.contains("error")) {
          answer(source, common::Error("script_failed", a["error"].get<std::string>()));
        } else {
          answer(source, a.value("result", std::string()));
        }
      }
    }
    if (auto it = c.find("automation"); it != c.end()) {
      for (const auto& [bundle, answers] : it->items()) {
        if (answers.is_object()) {
          const int code = answers.at("code").get<int>();
          // Without askedCode the prompt gives the same code, so asking changes nothing.
          set_automation(bundle, code, answers.value("askedCode", code));
        } else {
          const int code = answers.get<int>();
          set_automation(bundle, code, code);
        }
      }
    }
    return common::ok_status();
  }

 private:
  // Reads the workspace afresh for each check, so a launch or an exit counts from the next one.
  bool runs(std::string_view bundle_id) const {
    for (const auto& a : workspace_->running_applications()) {
      if (a.bundle_id == bundle_id) return true;
    }
    return false;
  }

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<SimWorkspace> workspace_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, common::Result<std::string>> answers_;
  std::map<std::string, AutomationAnswers> automation_;
  std::vector<std::string> run_;
};

}  // namespace

std::shared_ptr<SimScripting> make_scripting(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace) {
  return std::make_shared<SimScriptingImpl>(std::move(log), std::move(workspace));
}

}  // namespace sim
}  // namespace platform
