// Simulated save dialog: answers from a script, records what it was asked.
//
//   auto& dialog = desktop.sim()->save_dialog();
//   dialog.answer_next(SimSaveDialog::Answer::chosen("/tmp/o/notes.final"));
//   dialog.answer_next(SimSaveDialog::Answer::cancelled());
//   auto asked = dialog.requests();          // every request, oldest first
//
// Each choose() takes the next scripted answer; with none left it answers
// the default answer, which is "cancelled" until set_default changes it. An
// answer is a chosen path (answered as given, so a test can choose any name),
// "cancelled", "failed" ("dialog_failed") or "unavailable"
// ("dialog_unavailable": the desktop has no dialog, so the host asks the page).
//
// Records {"call": "choose", "fileName", "filterName", "extension"}. The dump
// shows {"asked": n, "next": [answers], "default": answer}, an answer being
// {"path": "..."} or {"answer": "cancelled" | "failed" | "unavailable"}.
// Controls (POST /__test/platform), each adding one answer to the script, or,
// with "default": true, setting the default:
//   {"facility": "save_dialog", "path": "/tmp/o/notes.txt"}
//   {"facility": "save_dialog", "answer": "cancelled" | "failed" | "unavailable"}
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/save_dialog.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimSaveDialog : public SaveDialog, public SimFacility {
 public:
  struct Answer {
    enum class Kind { Chosen, Cancelled, Failed, Unavailable } kind = Kind::Cancelled;
    std::filesystem::path path;  // Chosen

    static Answer chosen(std::filesystem::path path) { return {Kind::Chosen, std::move(path)}; }
    static Answer cancelled() { return {Kind::Cancelled, {}}; }
    static Answer failed() { return {Kind::Failed, {}}; }
    static Answer unavailable() { return {Kind::Unavailable, {}}; }
  };

  virtual void answer_next(Answer answer) = 0;
  virtual void set_default(Answer answer) = 0;
  virtual std::vector<SaveDialogRequest> requests() const = 0;
};

std::shared_ptr<SimSaveDialog> make_save_dialog(std::shared_ptr<CallLog> log);

// What the file dialogs share (the open dialog, platform/sim/open_dialog_sim.h,
// is scripted the same way): an answer's dump form, the answer a control
// adds, and what choose() answers for it.
nlohmann::json answer_json(const SimSaveDialog::Answer& answer);
struct ScriptedAnswer {
  SimSaveDialog::Answer answer;
  bool as_default = false;
};
common::Result<ScriptedAnswer> answer_control(const nlohmann::json& control, std::string_view facility);
// `what` names the dialog in the "unavailable" error.
common::Result<std::optional<std::filesystem::path>> answered(const SimSaveDialog::Answer& answer,
                                                              std::string_view what);

}  // namespace platform::sim
