#include "recorder/commands.h"

namespace recorder::commands {

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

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

}  // namespace recorder::commands
