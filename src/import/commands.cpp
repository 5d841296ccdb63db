#include "import/commands.h"

#include "host/app.h"
#include "import/codes.h"
#include "import/import.h"

namespace import::commands {

using ipc::Answer;
using ipc::Call;

namespace {

// The checks every start makes in its turn; then the work not built yet.
Answer checked_start(const Call& call) {
  auto begun = begin(call.app(), call.text("mode"));
  if (!begun) return begun.take_error();
  if (is_any_importing(call.app())) return common::Error(codes::ALREADY_IMPORTING, std::string(ALREADY_IMPORTING_TEXT));
  auto missing = ipc::not_available_yet(call);
  return common::Error(codes::NOT_AVAILABLE, missing.error().message);
}

void in_turn(Call call, ipc::Reply reply) {
  host::App& app = call.app();
  run_start(app, [call = std::move(call), reply = std::move(reply)](host::AsyncLock::Held) { reply(checked_start(call)); });
}

}  // namespace

void import_audio_start(Call call, ipc::Reply reply) { in_turn(std::move(call), std::move(reply)); }
void import_link_start(Call call, ipc::Reply reply) { in_turn(std::move(call), std::move(reply)); }

// An id that names no running import changes nothing.
Answer import_audio_cancel(const Call& call) {
  if (auto state = call.app().state<ImportState>()) state->cancel(call.text("meetingId"));
  return nlohmann::json(nullptr);
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"import_audio_start", {app, arg("path", t::text()), arg("mode", t::text())}, import_audio_start, t::text()},
      {"import_link_start", {app, arg("url", t::text()), arg("mode", t::text())}, import_link_start, t::text()},
      {"import_audio_cancel", Run::Sync, {app, arg("meetingId", t::text())}, import_audio_cancel, t::null()},
  };
}

}  // namespace import::commands
