#include "meeting_ai/commands.h"

namespace meeting_ai::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer meeting_summarize(const Call& call) { return not_available_yet(call); }
Answer meeting_ask(const Call& call) { return not_available_yet(call); }
Answer meetings_sync(const Call& call) { return not_available_yet(call); }

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meeting_summarize", Run::Sync, {app, id}, meeting_summarize, t::null()},
      {"meeting_ask", Run::Async, {app, id, arg("question", t::text())}, meeting_ask, t::null()},
      {"meetings_sync", Run::Async, {app}, meetings_sync, t::null()},
  };
}

}  // namespace meeting_ai::commands
