#include "recorder/commands.h"

#include "host/app.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "import/import.h"
#include "recorder/live_people.h"
#include "recorder/naming.h"
#include "recorder/recorder_window.h"
#include "recorder/recording.h"
#include "recorder/screen_hints.h"
#include "recorder/system_audio.h"

namespace recorder::commands {

using ipc::Answer;
using ipc::Call;
using ipc::OrderedAnswer;

// Runs on the blocking pool in the turn of recording and import starts: the
// wait for the capture's report never holds the main thread, and no other
// start interleaves with this one.
void meeting_record_start(Call call, ipc::Reply reply) {
  host::App& app = call.app();
  import::run_start(app, [call = std::move(call), reply = std::move(reply)](host::AsyncLock::Held) {
    const StartRequest request{.system_audio = call.flag("systemAudio"),
                               .mode = call.text("mode"),
                               .microphone = call.optional_flag("microphone").value_or(true)};
    auto started = start(call.app(), request);
    if (!started) return reply(started.take_error());
    reply.ordered(to_json(*started));
  });
}
// Never fails.
Answer meeting_record_pause(const Call& call) {
  pause(call.app(), call.flag("paused"));
  return nlohmann::json(nullptr);
}
Answer meeting_record_stop(const Call& call) {
  stop(call.app());
  return nlohmann::json(nullptr);
}
OrderedAnswer meeting_recorder_active(const Call& call) { return active(call.app()); }
OrderedAnswer meeting_live_people(const Call& call) {
  auto snapshot = live::live_people(call.app());
  if (!snapshot) return snapshot.take_error();
  return live::to_json(*snapshot);
}
// The naming commands change a meeting record, so they answer from the blocking pool.
void meeting_tag_turns(Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    const auto indexes = call.value("turnIndexes").get<std::vector<uint64_t>>();
    auto done = tag_meeting_turns(call.app(), call.text("id"), indexes, call.text("name"));
    reply(done ? Answer(nlohmann::json(nullptr)) : Answer(done.take_error()));
  });
}
void meeting_name_latest_others(Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    auto done = name_latest_others(call.app(), call.text("name"));
    reply(done ? Answer(nlohmann::json(nullptr)) : Answer(done.take_error()));
  });
}
// The placement as it stands, at once, on the calling thread.
OrderedAnswer meeting_recorder_layout(const Call& call) {
  auto state = call.app().state<RecorderState>();
  return window::to_json(state ? state->layout() : Layout{});
}
// The window work is posted to the main thread; these answer at once.
Answer meeting_recorder_dock(const Call& call) {
  window::dock(call.app(), call.flag("docked"));
  return nlohmann::json(nullptr);
}
Answer meeting_recorder_resize(const Call& call) {
  window::resize(call.app(), call.number("width"), call.number("height"));
  return nlohmann::json(nullptr);
}
Answer meeting_recorder_pop_out(const Call& call) {
  window::pop_out(call.app(), call.number("screenX"), call.number("screenY"));
  return nlohmann::json(nullptr);
}
// Both ask the sound server, which may take a moment: on the blocking pool.
void meeting_system_audio_status(Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    reply(nlohmann::json(system_audio::status(call.app())));
  });
}
void meeting_request_system_audio(Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    reply(nlohmann::json(system_audio::request(call.app())));
  });
}
// --- Name hints from the meeting window (recorder/screen_hints.h) ---

// The switch is stored for the recorder to read when a recording starts (a store that cannot be
// written is logged by the store and otherwise ignored, as the windows ignore it too), then starts
// or stops the watcher of the recording under way.
Answer meeting_screen_hints_set(const Call& call) {
  const bool enabled = call.flag("enabled");
  (void)host::store_value(SCREEN_HINTS_SETTING, enabled);
  if (auto hints = call.app().state<ScreenHints>()) hints->set_enabled(call.app(), enabled);
  return nlohmann::json(nullptr);
}

Answer meeting_screen_hints_app(const Call& call) {
  auto hints = call.app().state<ScreenHints>();
  if (!hints) return nlohmann::json(nullptr);
  const auto app = hints->visible_app();
  return app ? nlohmann::json(*app) : nlohmann::json(nullptr);
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  const Type audio_status = t::one_of({"unsupported", "granted", "denied", "notDetermined"});
  const Type speaker_kind = t::one_of({"you", "named", "seen", "others"});
  const Type live_snapshot =
      t::record({{"people", t::list(t::record({{"speakerId", t::nullable(t::text())},
                                               {"name", t::nullable(t::text())},
                                               {"kind", speaker_kind},
                                               {"lastSpoke", t::nullable(t::number())}}))},
                 {"caption", t::nullable(t::record({{"speakerId", t::text()},
                                                    {"name", t::nullable(t::text())},
                                                    {"kind", speaker_kind},
                                                    {"text", t::text()},
                                                    {"end", t::number()}}))}});
  return {
      {"meeting_record_start",
       {app, arg("systemAudio", t::boolean()), arg("mode", t::text()), arg("microphone", t::optional(t::boolean()))},
       meeting_record_start, t::record({{"meetingId", t::text()}, {"notice", t::nullable(t::text())}})},
      {"meeting_record_pause", Run::Sync, {app, arg("paused", t::boolean())}, meeting_record_pause, t::null(),
       {"recorder"}},
      {"meeting_record_stop", Run::Sync, {app}, meeting_record_stop, t::null(), {"recorder"}},
      {"meeting_recorder_active", Run::Sync, {app}, meeting_recorder_active, t::nullable(t::record({{"meetingId", t::text()}, {"paused", t::boolean()}, {"systemAudio", t::boolean()}}))},
      {"meeting_live_people", Run::Sync, {app}, meeting_live_people, live_snapshot, {"recorder"}},
      {"meeting_tag_turns", {app, id, arg("turnIndexes", t::list(t::unsigned_integer())), arg("name", t::text())},
       meeting_tag_turns, t::null()},
      {"meeting_name_latest_others", {app, arg("name", t::text())}, meeting_name_latest_others, t::null(),
       {"recorder"}},
      {"meeting_recorder_layout", Run::Sync, {app}, meeting_recorder_layout, t::record({{"docked", t::boolean()}, {"canDock", t::boolean()}, {"notchWidth", t::number()}, {"barHeight", t::number()}}), {"recorder"}},
      {"meeting_recorder_dock", Run::Sync, {app, arg("docked", t::boolean())}, meeting_recorder_dock, t::null(),
       {"recorder"}},
      {"meeting_recorder_resize", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       meeting_recorder_resize, t::null(), {"recorder"}},
      {"meeting_recorder_pop_out", Run::Sync, {app, arg("screenX", t::number()), arg("screenY", t::number())},
       meeting_recorder_pop_out, t::null(), {"recorder"}},
      {"meeting_system_audio_status", {app}, meeting_system_audio_status, audio_status},
      {"meeting_request_system_audio", {app}, meeting_request_system_audio, audio_status},
      {"meeting_screen_hints_app", Run::Sync, {}, meeting_screen_hints_app, t::nullable(t::text())},
      {"meeting_screen_hints_set", Run::Sync, {app, arg("enabled", t::boolean())},
       meeting_screen_hints_set, t::null()},
  };
}

}  // namespace recorder::commands
