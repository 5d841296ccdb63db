/*
 * Registers one MeetingStore that runs on the desktop's clock, and describes the area to the
 * shell: its failure codes, its update event and its setting.
 */
#include "meetings/module.h"

#include "meetings/codes.h"
#include "meetings/store.h"

namespace meetings {
namespace {

void manage(host::Builder& builder) {
  builder.manage(std::make_shared<MeetingStore>(app_env(builder.desktop()->clock_handle())));
}

}  // namespace

ipc::Module module() {
  return {.name = "meetings",
          .manage = manage,
          .codes = codes::all(),
          .events = {{std::string(UPDATED_EVENT), ipc::t::record({{"id", ipc::t::text()}})}},
          .settings = {"meetingMode"}};
}

}  // namespace meetings
