#include "recorder/commands.h"

namespace recorder::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer meeting_record_start(const Call& call) { return not_available_yet(call); }
Answer meeting_record_pause(const Call& call) { return not_available_yet(call); }
Answer meeting_record_stop(const Call& call) { return not_available_yet(call); }
Answer meeting_recorder_active(const Call& call) { return not_available_yet(call); }
Answer meeting_live_people(const Call& call) { return not_available_yet(call); }
Answer meeting_tag_turns(const Call& call) { return not_available_yet(call); }
Answer meeting_name_latest_others(const Call& call) { return not_available_yet(call); }
Answer meeting_recorder_layout(const Call& call) { return not_available_yet(call); }
Answer meeting_recorder_dock(const Call& call) { return not_available_yet(call); }
Answer meeting_recorder_resize(const Call& call) { return not_available_yet(call); }
Answer meeting_recorder_pop_out(const Call& call) { return not_available_yet(call); }
Answer meeting_system_audio_status(const Call& call) { return not_available_yet(call); }
Answer meeting_request_system_audio(const Call& call) { return not_available_yet(call); }
Answer meeting_screen_hints_set(const Call& call) { return not_available_yet(call); }

ipc::Answer meeting_screen_hints_app(const ipc::Call&) { return nlohmann::json(nullptr); }

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  const Param state = context(Context::State);
  const Param window = context(Context::Window);
  const Param request = context(Context::Request);
  const Param id = arg("id", t::text());
  (void)app; (void)state; (void)window; (void)request; (void)id;
  return {
      {"meeting_record_start", Run::Sync,
       {app, arg("systemAudio", t::boolean()), arg("mode", t::text()), arg("microphone", t::optional(t::boolean()))},
       meeting_record_start},
      {"meeting_record_pause", Run::Sync, {app, arg("paused", t::boolean())}, meeting_record_pause},
      {"meeting_record_stop", Run::Sync, {app}, meeting_record_stop},
      {"meeting_recorder_active", Run::Sync, {}, meeting_recorder_active},
      {"meeting_live_people", Run::Sync, {app}, meeting_live_people},
      {"meeting_tag_turns", Run::Sync,
       {app, id, arg("turnIndexes", t::list(t::unsigned_integer())), arg("name", t::text())},
       meeting_tag_turns},
      {"meeting_name_latest_others", Run::Sync, {app, arg("name", t::text())},
       meeting_name_latest_others},
      {"meeting_recorder_layout", Run::Sync, {app}, meeting_recorder_layout},
      {"meeting_recorder_dock", Run::Sync, {app, arg("docked", t::boolean())}, meeting_recorder_dock},
      {"meeting_recorder_resize", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       meeting_recorder_resize},
      {"meeting_recorder_pop_out", Run::Sync, {app, arg("screenX", t::number()), arg("screenY", t::number())},
       meeting_recorder_pop_out},
      {"meeting_system_audio_status", Run::Sync, {}, meeting_system_audio_status},
      {"meeting_request_system_audio", Run::Async, {app}, meeting_request_system_audio},
      {"meeting_screen_hints_app", Run::Sync, {}, meeting_screen_hints_app},
      {"meeting_screen_hints_set", Run::Sync, {app, arg("enabled", t::boolean())},
       meeting_screen_hints_set},
  };
}

}  // namespace recorder::commands
