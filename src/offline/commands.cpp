#include "offline/commands.h"

namespace offline::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer offline_status(const Call& call) { return not_available_yet(call); }
Answer offline_initialize(const Call& call) { return not_available_yet(call); }
Answer offline_start(const Call& call) { return not_available_yet(call); }
Answer offline_stop(const Call& call) { return not_available_yet(call); }
Answer offline_set_keep_ready(const Call& call) { return not_available_yet(call); }
Answer offline_remove_pack(const Call& call) { return not_available_yet(call); }
Answer offline_remove(const Call& call) { return not_available_yet(call); }
Answer offline_show_notice(const Call& call) { return not_available_yet(call); }

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"offline_status", Run::Sync, {app}, offline_status, t::json(), {"tray-popover"}},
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
