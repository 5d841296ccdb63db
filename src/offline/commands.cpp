#include "offline/commands.h"

#include "host/app.h"
#include "host/settings.h"
#include "offline/engine.h"
#include "offline/on_device.h"

namespace offline::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

namespace {

common::Error unavailable() { return common::Error("offline_unavailable", "The on-device engine is not available."); }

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
  if (!user) return common::Error("sign_in", std::string(SIGN_IN_TEXT));
  if (auto root = engine_root(); !root) return root.error();
  const bool keep_ready = host::stored_bool(KEEP_READY_SETTING, false);
  if (state->initialize(*user, keep_ready, call.app().desktop().system_info())) notify(call.app());
  return nlohmann::json(nullptr);
}
Answer offline_start(const Call& call) { return not_available_yet(call); }
Answer offline_stop(const Call& call) { return not_available_yet(call); }
Answer offline_set_keep_ready(const Call& call) { return not_available_yet(call); }
Answer offline_remove_pack(const Call& call) { return not_available_yet(call); }
Answer offline_remove(const Call& call) { return not_available_yet(call); }
Answer offline_show_notice(const Call& call) {
  show_error(call.app(), call.text("message"));
  return nlohmann::json(nullptr);
}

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
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"offline_status", Run::Sync, {app}, offline_status, status_type(), {"tray-popover"}},
      {"offline_initialize", Run::Async, {app}, offline_initialize, t::null(), {"tray-popover"}},
      {"offline_start", Run::Async,
       {app, arg("pack", t::text()), arg("download", t::boolean()), arg("forMeetings", t::optional(t::boolean()))},
       offline_start, t::null(), {"tray-popover"}},
      {"offline_stop", Run::Async, {app}, offline_stop, t::null(), {"tray-popover"}},
      {"offline_set_keep_ready", Run::Async, {app, arg("enabled", t::boolean())}, offline_set_keep_ready, t::null()},
      {"offline_remove_pack", Run::Async, {app, arg("pack", t::text())}, offline_remove_pack, t::null()},
      {"offline_remove", Run::Async, {app}, offline_remove, t::null()},
      {"offline_show_notice", Run::Sync, {app, arg("message", t::text())}, offline_show_notice, t::null(),
       {"tray-popover"}},
  };
}

}  // namespace offline::commands
