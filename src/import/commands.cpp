#include "import/commands.h"

namespace import::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer import_audio_start(const Call& call) { return not_available_yet(call); }
Answer import_link_start(const Call& call) { return not_available_yet(call); }
Answer import_audio_cancel(const Call& call) { return not_available_yet(call); }

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  const Param state = context(Context::State);
  const Param window = context(Context::Window);
  const Param request = context(Context::Request);
  const Param id = arg("id", t::text());
  (void)app; (void)state; (void)window; (void)request; (void)id;
  return {
      {"import_audio_start", Run::Sync, {app, arg("path", t::text()), arg("mode", t::text())},
       import_audio_start, t::text()},
      {"import_link_start", Run::Sync, {app, arg("url", t::text()), arg("mode", t::text())},
       import_link_start, t::text()},
      {"import_audio_cancel", Run::Sync, {app, arg("meetingId", t::text())}, import_audio_cancel, t::null()},
  };
}

}  // namespace import::commands
