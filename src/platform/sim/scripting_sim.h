// Simulated scripting: runs nothing; each script gets the answer a test set
// for its text (the empty result by default), and automation permission
// answers come from a per-application table (NEEDS_CONSENT by default).
//
//   auto& scripting = desktop.sim()->scripting();
//   scripting.answer(PAUSE_SCRIPT_SOURCE, std::string("music"));
//   scripting.answer(OTHER_SOURCE, common::Error("script_failed", "AppleScript execution failed"));
//   scripting.hold(true);              // every run waits until released or its limit passes
//   scripting.set_automation("com.apple.Music", platform::automation_code::GRANTED);
//   auto sources = scripting.scripts_run();   // the texts given to run, in order
//
// Records {"call": "run", "script": source, "limitMs": n} and
// {"call": "automation_permission", "bundleId", "eventClass", "eventId", "ask"}.
//
// Controls (POST /__test/platform):
//   {"facility": "scripting", "answers": [{"script": "...", "result": "..."}, {"script": "...", "error": "..."}]}
//   {"facility": "scripting", "automation": {"com.apple.Music": 0}}
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripting.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimScripting : public Scripting, public SimFacility {
 public:
  virtual void answer(std::string_view source, common::Result<std::string> outcome) = 0;
  // While held, run waits until the hold is lifted (then answers as usual) or
  // its limit passes (then "script_timed_out").
  virtual void hold(bool held) = 0;
  virtual void set_automation(std::string_view bundle_id, int code) = 0;
  virtual std::vector<std::string> scripts_run() const = 0;
};

std::shared_ptr<SimScripting> make_scripting(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
