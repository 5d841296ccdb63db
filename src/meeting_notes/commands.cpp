/*
 * Serves the area's two IPC requests. Summarising checks sign-in, the store's busy mark, the
 * meeting and its transcript in that order, then starts a notes job and returns null, so null
 * means started, not finished. A question is answered on the blocking pool under a work ticket,
 * and its null is sent after ask has succeeded. rows() binds both functions to their command names
 * and parameters.
 */
#include "meeting_notes/commands.h"

#include <memory>

#include "account/gateway_port.h"
#include "host/app.h"
#include "host/runtime.h"
#include "meeting_notes/codes.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meeting_notes/questions.h"
#include "meeting_notes/summary_job.h"
#include "meetings/store.h"

namespace meeting_notes::commands {

using ipc::Answer;
using ipc::Call;

Answer meeting_summarize(const Call& call) {
  host::App& app = call.app();
  auto user = account::gateway_user(app);
  if (!user || user->empty()) return common::Error(codes::SIGNED_OUT, std::string(meetings::SIGN_IN_TO_USE_MEETINGS));
  const std::string& id = call.text("id");
  // The store's busy marks stand for the importer's (and the recorder's) work on it.
  auto store = app.state<meetings::MeetingStore>();
  // Skipped when no store is registered; the request then goes straight on to reading the meeting.
  if (store && store->busy(id)) return common::Error(codes::MEETING_BUSY, std::string(WAIT_FOR_THE_TRANSCRIPT));
  auto meeting = read_meeting(app, *user, id);
  if (!meeting) return meeting.take_error();
  if (!has_transcript(*meeting)) return common::Error(codes::NO_TRANSCRIPT, std::string(NO_TRANSCRIPT_TO_SUMMARIZE));
  start_summary(app, *user, id);
  return nlohmann::json(nullptr);
}

void meeting_ask_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<MeetingNotesState>();
  auto ticket = state ? state->work.enter() : std::nullopt;
  if (!ticket) return reply(common::Error::code_only(codes::NOTES_UNAVAILABLE));
  // The lambda shares the ticket, so the question counts as work under way until the lambda is
  // gone, after ask and the reply.
  auto held = std::make_shared<NotesWork::Ticket>(std::move(*ticket));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), held] {
    auto done = ask(call.app(), call.text("id"), call.text("question"));
    if (!done) return reply(done.take_error());
    reply(nlohmann::json(nullptr));
  });
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meeting_summarize", Run::Sync, {app, id}, meeting_summarize, t::null()},
      {"meeting_ask", {app, id, arg("question", t::text())}, meeting_ask_deferred, t::null()},
  };
}

}  // namespace meeting_notes::commands
