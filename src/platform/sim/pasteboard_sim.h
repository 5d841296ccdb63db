// Simulated general pasteboard: starts empty with change count 0.
//
//   auto& pb = desktop.sim()->pasteboard();
//   pb.refuse_type("public.utf8-plain-text", true);   // set_string of that type answers false
//   pb.take_by_other_application({{"public.utf8-plain-text", "copied elsewhere"}});
//
// Records every write: {"call": "clear_contents", "changeCount": n} and
// {"call": "set_string", "type", "text", "accepted"}. Reads are not recorded.
// The dump shows the change count, the types in order and their contents.
//
// Controls (POST /__test/platform):
//   {"facility": "pasteboard", "refuse": ["public.utf8-plain-text"]}   these types are refused (replaces the list)
//   {"facility": "pasteboard", "contents": {"public.utf8-plain-text": "..."}}
//       another application takes the pasteboard with these contents (the count goes up)
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimPasteboard : public Pasteboard, public SimFacility {
 public:
  virtual void refuse_type(std::string_view type, bool refused) = 0;
  // Another application clears the pasteboard and writes these (type, text) pairs.
  virtual void take_by_other_application(std::vector<std::pair<std::string, std::string>> contents) = 0;
};

std::shared_ptr<SimPasteboard> make_pasteboard(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
