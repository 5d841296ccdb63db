// Simulated open-file dialog: answers from a script, records what it was
// asked. Scripted as the save dialog is (platform/sim/save_dialog_sim.h).
//
//   auto& dialog = desktop.sim()->open_dialog();
//   dialog.answer_next(SimOpenDialog::Answer::chosen("/tmp/in/talk.m4a"));
//   auto asked = dialog.requests();          // every request, oldest first
//
// Each choose() takes the next scripted answer, else the default answer
// ("cancelled" until set_default changes it). Records {"call": "choose",
// "title", "filters": [{"name", "extensions"}]}. The dump and the controls
// (POST /__test/platform, facility "open_dialog") are the save dialog's:
//   {"facility": "open_dialog", "path": "/tmp/in/talk.m4a"}
//   {"facility": "open_dialog", "answer": "cancelled" | "failed" | "unavailable", "default": true}
#pragma once

#include <memory>
#include <vector>

#include "platform/open_dialog.h"
#include "platform/sim/save_dialog_sim.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimOpenDialog : public OpenDialog, public SimFacility {
 public:
  using Answer = SimSaveDialog::Answer;

  virtual void answer_next(Answer answer) = 0;
  virtual void set_default(Answer answer) = 0;
  virtual std::vector<OpenDialogRequest> requests() const = 0;
};

std::shared_ptr<SimOpenDialog> make_open_dialog(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
