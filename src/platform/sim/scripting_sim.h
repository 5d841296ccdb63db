// Simulated scripting: runs nothing; each script gets the answer a test set
// for its text (the empty result by default). Automation permission checks
// answer from a per-application matrix, as the desktop would:
//   - an application that does not run answers PROCESS_NOT_FOUND, whatever
//     is set for it;
//   - a running one answers its code (when none is set: WOULD_REQUIRE_CONSENT,
//     and a prompt that goes unanswered);
//   - asking changes only a would-require-consent answer: it then gives the
//     prompt's code, and a grant or a refusal stands from then on.
//
//   auto& scripting = desktop.sim()->scripting();
//   scripting.answer(PAUSE_SCRIPT_SOURCE, std::string("music"));
//   scripting.answer(OTHER_SOURCE, common::Error("script_failed", "AppleScript execution failed"));
//   scripting.hold(true);              // every run waits until released or its limit passes
//   scripting.set_automation("com.apple.Music", platform::automation_code::GRANTED);
//   scripting.set_automation("com.spotify.client", platform::automation_code::WOULD_REQUIRE_CONSENT,
//                            platform::automation_code::NOT_PERMITTED);   // before asking, and the prompt's answer
//   auto sources = scripting.scripts_run();   // the texts given to run, in order
//
// Records {"call": "run", "script": source, "limitMs": n} and
// {"call": "automation_permission", "bundleId", "eventClass", "eventId", "ask", "code"} (the code answered).
//
// Controls (POST /__test/platform):
//   {"facility": "scripting", "answers": [{"script": "...", "result": "..."}, {"script": "...", "error": "..."}]}
//   {"facility": "scripting", "automation": {"com.apple.Music": 0,
//                                            "com.spotify.client": {"code": -1744, "askedCode": 0}}}
// (a bare number sets both codes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripting.h"
#include "platform/sim/sim.h"
#include "platform/sim/workspace_sim.h"

namespace platform::sim {

class SimScripting : public Scripting, public SimFacility {
 public:
  virtual void answer(std::string_view source, common::Result<std::string> outcome) = 0;
  // While held, run waits until the hold is lifted (then answers as usual) or
  // its limit passes (then "script_timed_out").
  virtual void hold(bool held) = 0;
  // The code a check of a running application answers without asking, and
  // the one the prompt gives (the same code when left out).
  virtual void set_automation(std::string_view bundle_id, int code, int asked_code) = 0;
  void set_automation(std::string_view bundle_id, int code) { set_automation(bundle_id, code, code); }
  virtual std::vector<std::string> scripts_run() const = 0;
};

// Whether an application runs is read from the workspace.
std::shared_ptr<SimScripting> make_scripting(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace);

}  // namespace platform::sim
