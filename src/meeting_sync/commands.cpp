/*
 * Binds the IPC command meetings_sync to a sync pass: the handler hands the pass to the shared
 * state, and the reply goes out from the pass's completion callback, as null or as the pass's
 * error.
 */
#include "meeting_sync/commands.h"

#include "host/app.h"
#include "meeting_sync/codes.h"
#include "meeting_sync/meeting_sync_state.h"

namespace meeting_sync::commands {

void meetings_sync_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<MeetingSyncState>();
  if (!state) return reply(common::Error::code_only(codes::SYNC_UNAVAILABLE));
  state->sync.run(app_env(call.app()), [reply = std::move(reply)](common::Status done) {
    if (!done) return reply(done.take_error());
    reply(nlohmann::json(nullptr));
  });
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meetings_sync", {app}, meetings_sync_deferred, t::null()},
  };
}

}  // namespace meeting_sync::commands
