/*
 * Gathers the library's command rows, error codes and one settings key into the shell's module
 * value.
 */
#include "meeting_library/module.h"

#include "meeting_library/codes.h"
#include "meeting_library/commands.h"

namespace meeting_library {

ipc::Module module() {
  return {.name = "meeting_library", .commands = commands::rows, .codes = codes::all(),
          .settings = {"meetingAudioRetention"}};
}

}  // namespace meeting_library
