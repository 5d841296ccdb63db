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
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"import_audio_start", Run::Sync, {app, arg("path", t::text()), arg("mode", t::text())},
       import_audio_start, t::text()},
      {"import_link_start", Run::Sync, {app, arg("url", t::text()), arg("mode", t::text())},
       import_link_start, t::text()},
      {"import_audio_cancel", Run::Sync, {app, arg("meetingId", t::text())}, import_audio_cancel, t::null()},
  };
}

}  // namespace import::commands
