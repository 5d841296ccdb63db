#include "platform/sim/save_dialog_sim.h"

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform::sim {
namespace {

using Kind = SimSaveDialog::Answer::Kind;

nlohmann::json to_json(const SimSaveDialog::Answer& answer) {
  switch (answer.kind) {
    case Kind::Chosen: return {{"path", answer.path.string()}};
    case Kind::Cancelled: return {{"answer", "cancelled"}};
    case Kind::Failed: return {{"answer", "failed"}};
    case Kind::Unavailable: return {{"answer", "unavailable"}};
  }
  return nullptr;
}

class SimSaveDialogImpl final : public SimSaveDialog {
 public:
  explicit SimSaveDialogImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::optional<std::filesystem::path>> choose(const SaveDialogRequest& request) override {
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      asked_.push_back(request);
      if (script_.empty()) {
        answer = default_;
      } else {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    log_->record("save_dialog", {{"call", "choose"},
                                 {"fileName", request.file_name},
                                 {"filterName", request.filter_name},
                                 {"extension", request.extension}});
    switch (answer.kind) {
      case Kind::Chosen: return std::optional<std::filesystem::path>(answer.path);
      case Kind::Cancelled: return std::optional<std::filesystem::path>();
      case Kind::Failed: return common::Error("dialog_failed", "the simulated dialog was told to fail");
      case Kind::Unavailable: return common::Error("dialog_unavailable", "the simulated desktop has no save dialog");
    }
    return std::optional<std::filesystem::path>();
  }

  void answer_next(Answer answer) override {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(std::move(answer));
  }
  void set_default(Answer answer) override {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(answer);
  }
  std::vector<SaveDialogRequest> requests() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json next = nlohmann::json::array();
    for (const auto& answer : script_) next.push_back(to_json(answer));
    return {{"asked", asked_.size()}, {"next", std::move(next)}, {"default", to_json(default_)}};
  }

  common::Status control(const nlohmann::json& c) override {
    Answer answer;
    if (auto path = c.find("path"); path != c.end()) {
      if (!path->is_string() || path->get_ref<const std::string&>().empty()) {
        return common::Error("invalid_control", "path must be a non-empty string");
      }
      answer = Answer::chosen(path->get<std::string>());
    } else if (auto kind = c.find("answer"); kind != c.end() && kind->is_string()) {
      const auto& word = kind->get_ref<const std::string&>();
      if (word == "cancelled") {
        answer = Answer::cancelled();
      } else if (word == "failed") {
        answer = Answer::failed();
      } else if (word == "unavailable") {
        answer = Answer::unavailable();
      } else {
        return common::Error("invalid_control", "answer must be cancelled, failed or unavailable");
      }
    } else {
      return common::Error("invalid_control", "a save_dialog control gives a path or an answer");
    }
    const auto as_default = c.find("default");
    if (as_default != c.end() && !as_default->is_boolean()) {
      return common::Error("invalid_control", "default must be true or false");
    }
    if (as_default != c.end() && as_default->get<bool>()) {
      set_default(std::move(answer));
    } else {
      answer_next(std::move(answer));
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards every member below
  std::deque<Answer> script_;
  Answer default_ = Answer::cancelled();
  std::vector<SaveDialogRequest> asked_;
};

}  // namespace

std::shared_ptr<SimSaveDialog> make_save_dialog(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimSaveDialogImpl>(std::move(log));
}

}  // namespace platform::sim
