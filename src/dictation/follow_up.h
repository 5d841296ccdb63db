// The Assistant's follow-up: the conversation turns the overlay hands over so
// that the next Assistant hotkey press continues that conversation.
//
//   auto& follow_up = dictation::state(app).follow_up;
//   follow_up.arm({{"user", "Summarise this"}, {"assistant", "..."}});
//   if (follow_up.armed()) use(follow_up.turns());
//   follow_up.clear();
//
// Any thread. The turns and the armed flag are one cell under one lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "assistant/command_mode.h"

namespace dictation {

using ConversationTurn = assistant::command_mode::ConversationTurn;

class FollowUp {
 public:
  // Stores the turns (replacing earlier ones) and arms the follow-up; logs the count.
  void arm(std::vector<ConversationTurn> turns);
  // Disarms the follow-up and drops the stored turns.
  void clear();
  bool armed() const;
  std::vector<ConversationTurn> turns() const;

 private:
  // Written by the overlay's commands on the main thread, read by the
  // Assistant's press handling.
  mutable std::mutex mu_;
  bool armed_ = false;
  std::vector<ConversationTurn> turns_;
};

}  // namespace dictation
