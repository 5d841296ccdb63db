/*
 * Connects the front end's on-device engine commands to the code that does the work. The table
 * built by rows() gives each command its name, arguments, body and answer type. Status,
 * initialization and notices answer straight from their bodies, while starting, stopping, removing
 * and the keep-ready switch are wrapped by operation(), which moves them to the blocking pool and
 * runs them one at a time under the engine's lock. Except for the notice, each command first needs
 * the app's EngineState and fails with the same error when there is none.
 */
#include "offline/commands.h"

#include "engine/engine.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "offline/announce.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/lifecycle.h"

namespace offline::commands {

using ipc::Answer;
using ipc::Call;

namespace {

common::Error unavailable() {
  return common::Error(codes::OFFLINE_UNAVAILABLE, "The on-device engine is not available.");
}

}  // namespace

ipc::OrderedAnswer offline_status(const Call& call) {
  auto state = call.app().state<EngineState>();
  if (!state) return unavailable();
  auto status = state->status(call.app().desktop().system_info());
  if (!status) return status.error();
  return to_json(*status);
}

Answer offline_initialize(const Call& call) {
  auto state = call.app().state<EngineState>();
  if (!state) return unavailable();
  auto user = state->signed_in_user();
  if (!user) return common::Error(codes::SIGN_IN, std::string(SIGN_IN_TEXT));
  // Only the error matters here; the path itself is dropped. Checking it now means a missing
  // engine folder is reported to the caller before initialize changes anything.
  if (auto root = engine_root(); !root) return root.error();
  const bool keep_ready = host::stored_bool(KEEP_READY_SETTING, false);
  // Listeners are notified only when initialize returns true, but the command answers null either
  // way, so the front end cannot tell the two cases apart from the answer.
  if (state->initialize(*user, keep_ready, call.app().desktop().system_info())) notify(call.app());
  return nlohmann::json(nullptr);
}

namespace {

// Runs `body` on the blocking pool holding the engine's operation lock, and
// answers null or its failure's text.
ipc::DeferredBody operation(std::function<common::Status(const Call&)> body) {
  return [body = std::move(body)](Call call, ipc::Reply reply) {
    auto state = call.app().state<EngineState>();
    if (!state) return reply(unavailable());
    // The work outlives this handler, so it owns all it needs: the call and reply are moved in,
    // and the state is captured by value. The body is copied, because the outer function is kept
    // in the command table and is used again for the next call.
    host::runtime::spawn_blocking([body, state, call = std::move(call), reply = std::move(reply)] {
      // The inner lambda limits the lock to the body. It is released before the reply is sent, so
      // answering never holds up the next operation.
      common::Status st = [&] {
        std::lock_guard<std::mutex> op(state->operation_lock());
        return body(call);
      }();
      if (!st) return reply(st.error());
      reply(nlohmann::json(nullptr));
    });
  };
}

}  // namespace

common::Status offline_start(const Call& call) {
  // A missing forMeetings counts as false, which fits its optional type in rows(); pack and
  // download are required there.
  return start(call.app(), call.text("pack"),
               {.download = call.flag("download"), .for_meetings = call.optional_flag("forMeetings").value_or(false)});
}
common::Status offline_stop(const Call& call) { return stop_dictation(call.app()); }
common::Status offline_set_keep_ready(const Call& call) { return set_keep_ready(call.app(), call.flag("enabled")); }
common::Status offline_remove_pack(const Call& call) { return remove_pack(call.app(), call.text("pack")); }
common::Status offline_remove(const Call& call) { return remove_all(call.app()); }
Answer offline_show_notice(const Call& call) {
  engine::show_notice(call.app(), call.text("message"));
  return nlohmann::json(nullptr);
}

// The member names and phases must match what to_json writes for a Status, since nothing here
// links the two.
ipc::Type status_type() {
  using namespace ipc;
  const Type pack = t::record({{"id", t::text()},
                               {"downloadBytes", t::unsigned_integer()},
                               {"downloaded", t::boolean()},
                               {"cachedBytes", t::unsigned_integer()},
                               {"removableBytes", t::unsigned_integer()},
                               {"eligible", t::boolean()},
                               {"reason", t::text()}});
  return t::record({{"keepReady", t::boolean()},
                    {"dictation", t::boolean()},
                    {"phase", t::one_of({"off", "standby", "downloading", "verifying", "installing", "loading",
                                         "checking", "ready", "failed"})},
                    {"pack", t::nullable(t::text())},
                    {"installed", t::nullable(t::text())},
                    {"downloadedBytes", t::unsigned_integer()},
                    {"downloadBytes", t::unsigned_integer()},
                    {"diskBytes", t::unsigned_integer()},
                    {"memoryBytes", t::unsigned_integer()},
                    {"totalMemoryBytes", t::unsigned_integer()},
                    {"totalDiskBytes", t::unsigned_integer()},
                    {"benchmarkMs", t::nullable(t::unsigned_integer())},
                    {"error", t::nullable(t::text())},
                    {"packs", t::list(pack)}});
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  // A structured binding has to name all five members, though these rows use only app.
  const auto [app, state, window, request, id] = RowParams{};
  // The argument names must equal the strings the bodies read, such as "pack" in offline_start.
  // Rows wrapped by operation() give no Run value and answer through their Reply.
  return {
      {"offline_status", Run::Sync, {app}, offline_status, status_type(), {"tray-popover"}},
      {"offline_initialize", Run::Async, {app}, offline_initialize, t::null(), {"tray-popover"}},
      {"offline_start",
       {app, arg("pack", t::text()), arg("download", t::boolean()), arg("forMeetings", t::optional(t::boolean()))},
       operation(offline_start), t::null(), {"tray-popover"}},
      {"offline_stop", {app}, operation(offline_stop), t::null(), {"tray-popover"}},
      {"offline_set_keep_ready", {app, arg("enabled", t::boolean())}, operation(offline_set_keep_ready), t::null()},
      {"offline_remove_pack", {app, arg("pack", t::text())}, operation(offline_remove_pack), t::null()},
      {"offline_remove", {app}, operation(offline_remove), t::null()},
      {"offline_show_notice", Run::Sync, {app, arg("message", t::text())}, offline_show_notice, t::null(),
       {"tray-popover"}},
  };
}

}  // namespace offline::commands
