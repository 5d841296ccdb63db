#include "meetings/commands.h"

namespace meetings::commands {

ipc::Answer meeting_save_file(const ipc::Call& call) {
  if (!call.request().raw) return common::Error("not_a_file", "Couldn't make the file.");
  // Checking the body and headers, the save dialog and the write come with the meeting library.
  return ipc::not_available_yet(call);
}

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

Answer meetings_list(const Call& call) { return not_available_yet(call); }
Answer meeting_get(const Call& call) { return not_available_yet(call); }
Answer meeting_delete(const Call& call) { return not_available_yet(call); }
Answer meeting_delete_audio(const Call& call) { return not_available_yet(call); }
Answer meeting_set_title(const Call& call) { return not_available_yet(call); }
Answer meeting_set_tags(const Call& call) { return not_available_yet(call); }
Answer meeting_set_action_done(const Call& call) { return not_available_yet(call); }
Answer meeting_set_speaker_name(const Call& call) { return not_available_yet(call); }
Answer meeting_dismiss_speaker_guess(const Call& call) { return not_available_yet(call); }
Answer meeting_clear_chat(const Call& call) { return not_available_yet(call); }
Answer meetings_apply_audio_retention(const Call& call) { return not_available_yet(call); }
Answer meeting_waveform(const Call& call) { return not_available_yet(call); }
Answer meeting_save_audio(const Call& call) { return not_available_yet(call); }

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meetings_list", Run::Sync, {app}, meetings_list, t::list(t::json()), {"tray-popover"}},
      {"meeting_get", Run::Sync, {app, id}, meeting_get},
      {"meeting_delete", Run::Sync, {app, id}, meeting_delete, t::null()},
      {"meeting_delete_audio", Run::Sync, {app, id}, meeting_delete_audio, t::null()},
      {"meeting_set_title", Run::Sync, {app, id, arg("title", t::text())}, meeting_set_title, t::null()},
      {"meeting_set_tags", Run::Sync, {app, id, arg("tags", t::list(t::text()))}, meeting_set_tags, t::null()},
      {"meeting_set_action_done", Run::Sync,
       {app, id, arg("index", t::unsigned_integer()), arg("done", t::boolean())},
       meeting_set_action_done, t::null()},
      {"meeting_set_speaker_name", Run::Sync, {app, id, arg("speakerId", t::text()), arg("name", t::text())},
       meeting_set_speaker_name, t::null(), {"recorder"}},
      {"meeting_dismiss_speaker_guess", Run::Sync, {app, id, arg("speakerId", t::text())},
       meeting_dismiss_speaker_guess, t::null()},
      {"meeting_clear_chat", Run::Sync, {app, id}, meeting_clear_chat, t::null()},
      {"meetings_apply_audio_retention", Run::Sync, {app}, meetings_apply_audio_retention, t::null()},
      {"meeting_waveform", Run::Async, {app, id}, meeting_waveform, t::list(t::number())},
      {"meeting_save_audio", Run::Async, {app, id}, meeting_save_audio, t::boolean()},
      {"meeting_save_file", Run::Async, {app, request}, meeting_save_file, t::boolean()},
  };
}

}  // namespace meetings::commands
