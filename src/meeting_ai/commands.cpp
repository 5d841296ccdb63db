/*
 * Holds the meeting AI command bodies and their rows: summarising and asking answer with the
 * shared not-available error, while syncing hands its Reply to the sync state and answers from the
 * callback.
 */
#include "meeting_ai/commands.h"

#include "host/app.h"
#include "meeting_ai/meeting_ai_state.h"

namespace meeting_ai::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer meeting_summarize(const Call& call) { return not_available_yet(call); }
Answer meeting_ask(const Call& call) { return not_available_yet(call); }
void meetings_sync_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<MeetingAiState>();
  if (!state) return reply(common::Error::code_only("meeting_ai_unavailable"));
  // The callback takes the Reply with it, because this body may return before the run is done.
  state->sync.run(meeting_sync::app_env(call.app()), [reply = std::move(reply)](common::Status done) {
    if (!done) return reply(done.take_error());
    reply(nlohmann::json(nullptr));
  });
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  // These names bind by position, so their order must match the members of RowParams.
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meeting_summarize", Run::Sync, {app, id}, meeting_summarize, t::null()},
      {"meeting_ask", Run::Async, {app, id, arg("question", t::text())}, meeting_ask, t::null()},
      {"meetings_sync", {app}, meetings_sync_deferred, t::null()},
  };
}

}  // namespace meeting_ai::commands
