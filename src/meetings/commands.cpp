#include "meetings/commands.h"

namespace meetings::commands {

shell::ipc::Answer meeting_save_file(const shell::ipc::Call& call) {
  if (!call.request().raw) return common::Error("not_a_file", "Couldn't make the file.");
  // Checking the body and headers, the save dialog and the write come with the meeting library.
  return shell::ipc::not_available_yet(call);
}

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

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

}  // namespace meetings::commands
