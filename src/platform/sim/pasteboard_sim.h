// Simulated general pasteboard: starts empty with change count 0.
//
//   auto& pb = desktop.sim()->pasteboard();
//   pb.refuse_type("public.utf8-plain-text", true);   // set_string of that type answers false
//   pb.take_by_other_application({{"public.utf8-plain-text", "copied elsewhere"}});
//   pb.take_items_by_other_application({png_item, text_item});   // several items, any types
//
// string_for_type, set_string and types work on the first item, as the
// general pasteboard's own string calls do.
//
// Records every write: {"call": "clear_contents", "changeCount": n} and
// {"call": "set_string", "type", "text", "accepted"} and
// {"call": "write_items", "items": [[type, ...], ...], "accepted"}. Reads are
// not recorded. The dump shows the change count, the first item's types in
// order and their contents, and every item ({"items": [{type: data}, ...]}).
//
// Controls (POST /__test/platform):
//   {"facility": "pasteboard", "refuse": ["public.utf8-plain-text"]}   these types are refused (replaces the list)
//   {"facility": "pasteboard", "contents": {"public.utf8-plain-text": "..."}}
//       another application takes the pasteboard with these contents (the count goes up)
//   {"facility": "pasteboard", "items": [{"public.png": "...", ...}, ...]}   the same, item by item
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
  virtual void take_items_by_other_application(std::vector<PasteboardItem> items) = 0;
};

std::shared_ptr<SimPasteboard> make_pasteboard(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
