/*
 * Stands in for the open-file dialog by answering each request from a script. choose() passes the
 * request to the script, logs it and turns the answer into the result; the test-side calls go
 * straight to the same script, so this class holds no answers itself.
 */
#include "platform/sim/open_dialog_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/scripted_answers.h"

namespace platform::sim {
namespace {

class SimOpenDialogImpl final : public SimOpenDialog {
 public:
  explicit SimOpenDialogImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::optional<std::filesystem::path>> choose(const OpenDialogRequest& request) override {
    const Answer answer = script_.take(request);
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    // Logged before the answer is converted, so a cancelled or failed choice leaves the same
    // record as a successful one; the record does not say which it was.
    log_->record("open_dialog", {{"call", "choose"}, {"title", request.title}, {"filters", std::move(filters)}});
    return answered(answer, "open dialog");
  }

  void answer_next(Answer answer) override { script_.answer_next(std::move(answer)); }
  void set_default(Answer answer) override { script_.set_default(std::move(answer)); }
  std::vector<OpenDialogRequest> requests() const override { return script_.requests(); }
  nlohmann::json state() override { return script_.state(); }
  common::Status control(const nlohmann::json& c) override { return script_.control(c); }

 private:
  const std::shared_ptr<CallLog> log_;
  ScriptedAnswers<OpenDialogRequest> script_{"open_dialog"};
};

}  // namespace

std::shared_ptr<SimOpenDialog> make_open_dialog(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimOpenDialogImpl>(std::move(log));
}

}  // namespace platform::sim
