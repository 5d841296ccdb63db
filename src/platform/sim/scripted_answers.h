// The script the simulated file dialogs answer from (save_dialog_sim.h,
// open_dialog_sim.h): answers queued by tests, a default answer, and every
// request asked, with their dump and their controls. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/save_dialog_sim.h"

namespace platform::sim {

template <typename Request>
class ScriptedAnswers {
 public:
  using Answer = SimSaveDialog::Answer;

  explicit ScriptedAnswers(std::string facility) : facility_(std::move(facility)) {}

  // Records the request and takes the next answer (else the default).
  Answer take(const Request& request) {
    std::lock_guard<std::mutex> lock(mu_);
    asked_.push_back(request);
    if (script_.empty()) return default_;
    Answer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }
  void answer_next(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(std::move(answer));
  }
  void set_default(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(answer);
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  nlohmann::json state() const {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json next = nlohmann::json::array();
    for (const auto& answer : script_) next.push_back(answer_json(answer));
    return {{"asked", asked_.size()}, {"next", std::move(next)}, {"default", answer_json(default_)}};
  }
  common::Status control(const nlohmann::json& c) {
    auto scripted = answer_control(c, facility_);
    if (!scripted) return scripted.take_error();
    if (scripted->as_default) {
      set_default(std::move(scripted->answer));
    } else {
      answer_next(std::move(scripted->answer));
    }
    return common::ok_status();
  }

 private:
  const std::string facility_;
  mutable std::mutex mu_;  // guards every member below
  std::deque<Answer> script_;
  Answer default_ = Answer::cancelled();
  std::vector<Request> asked_;
};

}  // namespace platform::sim
