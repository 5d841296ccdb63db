#include "offline/commands.h"

namespace offline::commands {

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

Answer offline_status(const Call& call) { return not_available_yet(call); }
Answer offline_initialize(const Call& call) { return not_available_yet(call); }
Answer offline_start(const Call& call) { return not_available_yet(call); }
Answer offline_stop(const Call& call) { return not_available_yet(call); }
Answer offline_set_keep_ready(const Call& call) { return not_available_yet(call); }
Answer offline_remove_pack(const Call& call) { return not_available_yet(call); }
Answer offline_remove(const Call& call) { return not_available_yet(call); }
Answer offline_show_notice(const Call& call) { return not_available_yet(call); }

}  // namespace offline::commands
