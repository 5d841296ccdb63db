/*
 * Answers save dialog requests from a script instead of showing a dialog, and defines the helpers
 * that turn answers into JSON, controls into answers and answers into results. A request goes to
 * the script, which stores it and hands back one answer; the call is logged and the answer becomes
 * the caller's result. Controls enter by the same script, which has answer_control parse them and
 * then queues the answer or makes it the default. The script does its own locking, so the class
 * adds none.
 */
#include "platform/sim/save_dialog_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/scripted_answers.h"

namespace platform::sim {
namespace {

using Kind = SimSaveDialog::Answer::Kind;

class SimSaveDialogImpl final : public SimSaveDialog {
 public:
  explicit SimSaveDialogImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::optional<std::filesystem::path>> choose(const SaveDialogRequest& request) override {
    // Taking the answer also stores the request. The script's lock is released before the log is
    // written, so calls on different threads may be logged in another order than they took their
    // answers.
    const Answer answer = script_.take(request);
    log_->record("save_dialog", {{"call", "choose"},
                                 {"fileName", request.file_name},
                                 {"filterName", request.filter_name},
                                 {"extension", request.extension}});
    return answered(answer, "save dialog");
  }

  void answer_next(Answer answer) override { script_.answer_next(std::move(answer)); }
  void set_default(Answer answer) override { script_.set_default(std::move(answer)); }
  std::vector<SaveDialogRequest> requests() const override { return script_.requests(); }
  nlohmann::json state() override { return script_.state(); }
  common::Status control(const nlohmann::json& c) override { return script_.control(c); }

 private:
  const std::shared_ptr<CallLog> log_;
  ScriptedAnswers<SaveDialogRequest> script_{"save_dialog"};
};

}  // namespace

nlohmann::json answer_json(const SimSaveDialog::Answer& answer) {
  switch (answer.kind) {
    case Kind::Chosen: return {{"path", answer.path.string()}};
    case Kind::Cancelled: return {{"answer", "cancelled"}};
    case Kind::Failed: return {{"answer", "failed"}};
    case Kind::Unavailable: return {{"answer", "unavailable"}};
  }
  // Each enumerator returns above, so only a value outside the enum gets here and is dumped as
  // null.
  return nullptr;
}

// A path wins over an answer: {"path": "/tmp/a", "answer": "failed"} yields a chosen path. The
// script changes only after this returns a value, so a refused control adds nothing.
common::Result<ScriptedAnswer> answer_control(const nlohmann::json& c, std::string_view facility) {
  using Answer = SimSaveDialog::Answer;
  ScriptedAnswer out;
  if (auto path = c.find("path"); path != c.end()) {
    if (!path->is_string() || path->get_ref<const std::string&>().empty()) {
      return common::Error("invalid_control", "path must be a non-empty string");
    }
    out.answer = Answer::chosen(path->get<std::string>());
  } else if (auto kind = c.find("answer"); kind != c.end() && kind->is_string()) {
    const auto& word = kind->get_ref<const std::string&>();
    if (word == "cancelled") {
      out.answer = Answer::cancelled();
    } else if (word == "failed") {
      out.answer = Answer::failed();
    } else if (word == "unavailable") {
      out.answer = Answer::unavailable();
    } else {
      return common::Error("invalid_control", "answer must be cancelled, failed or unavailable");
    }
  } else {
    return common::Error("invalid_control", "a " + std::string(facility) + " control gives a path or an answer");
  }
  const auto as_default = c.find("default");
  // The type is checked first because get<bool> throws on anything else. A null is refused too;
  // only a missing member means false.
  if (as_default != c.end() && !as_default->is_boolean()) {
    return common::Error("invalid_control", "default must be true or false");
  }
  out.as_default = as_default != c.end() && as_default->get<bool>();
  return out;
}

common::Result<std::optional<std::filesystem::path>> answered(const SimSaveDialog::Answer& answer, std::string_view what) {
  switch (answer.kind) {
    case Kind::Chosen: return std::optional<std::filesystem::path>(answer.path);
    // Cancelling is a success holding no path, which lets callers tell it from the two errors
    // below.
    case Kind::Cancelled: return std::optional<std::filesystem::path>();
    case Kind::Failed: return common::Error("dialog_failed", "the simulated dialog was told to fail");
    case Kind::Unavailable:
      return common::Error("dialog_unavailable", "the simulated desktop has no " + std::string(what));
  }
  return std::optional<std::filesystem::path>();
}

std::shared_ptr<SimSaveDialog> make_save_dialog(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimSaveDialogImpl>(std::move(log));
}

}  // namespace platform::sim
