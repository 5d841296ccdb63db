#include "dictation/commands.h"

#include "dictation/follow_up.h"

namespace dictation::commands {

shell::ipc::Type conversation_turn_type() {
  using namespace shell::ipc;
  return t::record({{"role", t::one_of({"user", "assistant"})}, {"text", t::text()}});
}

shell::ipc::Answer arm_follow_up(const shell::ipc::Call& call) {
  std::vector<ConversationTurn> turns;
  for (const auto& turn : call.value("turns")) {
    turns.push_back({turn["role"].get<std::string>(), turn["text"].get<std::string>()});
  }
  dictation::arm_follow_up(std::move(turns));
  return nlohmann::json(nullptr);
}

shell::ipc::Answer handle_focused_window_hotkey(const shell::ipc::Call&) { return nlohmann::json(nullptr); }

shell::ipc::Answer copy_speech_recovery(const shell::ipc::Call& call) { return shell::ipc::not_available_yet(call); }
shell::ipc::Answer detect_hotkey_conflicts(const shell::ipc::Call& call) { return shell::ipc::not_available_yet(call); }
shell::ipc::Answer list_input_devices(const shell::ipc::Call& call) { return shell::ipc::not_available_yet(call); }

}  // namespace dictation::commands
