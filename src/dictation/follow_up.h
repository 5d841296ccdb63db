// The Assistant's follow-up: the conversation turns the overlay hands over so
// that the next Assistant hotkey press continues that conversation.
//
//   dictation::arm_follow_up({{"user", "Summarise this"}, {"assistant", "..."}});
//   if (dictation::follow_up_armed()) use(dictation::follow_up_turns());
//   dictation::clear_follow_up();
//
// Any thread. The turns and the armed flag are one process-wide cell under one lock.
#pragma once

#include <string>
#include <vector>

namespace dictation {

struct ConversationTurn {
  std::string role;  // "user" or "assistant"
  std::string text;
  bool operator==(const ConversationTurn&) const = default;
};

// Stores the turns (replacing earlier ones) and arms the follow-up; logs the count.
void arm_follow_up(std::vector<ConversationTurn> turns);
// Disarms the follow-up and drops the stored turns.
void clear_follow_up();
bool follow_up_armed();
std::vector<ConversationTurn> follow_up_turns();

}  // namespace dictation
