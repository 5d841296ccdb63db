#include "import/module.h"

#include "import/codes.h"
#include "import/commands.h"
#include "import/import.h"

namespace import {

namespace {

// An import under way holds a relaunch or an update back.
bool busy(host::App& app) { return is_any_importing(app); }

void manage(host::Builder& builder) { builder.manage(std::make_shared<ImportState>()); }

}  // namespace

ipc::Module module() {
  using namespace ipc;
  const Type phase = t::one_of({"downloading", "preparing", "transcribing", "uploading", "cloud"});
  const Type outcome = t::one_of({"done", "failed", "cancelled", "account", "stopped"});
  return {.name = "import",
          .manage = manage,
          .commands = commands::rows,
          .busy = busy,
          .codes = codes::all(),
          .events = {
              // The progress of the import (or of a finishing recording's upload) of a meeting.
              {PROGRESS_EVENT, t::record({{"meetingId", t::text()},
                                          {"phase", phase},
                                          {"doneSeconds", t::unsigned_integer()},
                                          {"durationSeconds", t::nullable(t::unsigned_integer())},
                                          {"paused", t::boolean()}})},
              // How an import (or a recording's finishing) ended.
              {FINISHED_EVENT, t::record({{"meetingId", t::text()}, {"outcome", outcome}})},
          }};
}

}  // namespace import
