#include "import/commands.h"

namespace import::commands {

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

Answer import_audio_start(const Call& call) { return not_available_yet(call); }
Answer import_link_start(const Call& call) { return not_available_yet(call); }
Answer import_audio_cancel(const Call& call) { return not_available_yet(call); }

}  // namespace import::commands
