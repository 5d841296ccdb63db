#include "recorder/module.h"

#include "recorder/commands.h"

namespace recorder {

ipc::Module module() {
  using namespace ipc;
  return {.name = "recorder",
          .commands = commands::rows,
          // One per capture tick while a meeting is recorded.
          .events = {{"meeting-recorder", t::record({{"meetingId", t::text()}, {"elapsedSeconds", t::number()}})}},
          .settings = {"meetingScreenHints"}};
}

}  // namespace recorder
