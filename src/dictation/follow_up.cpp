/*
 * Holds the Assistant's conversation turns between hotkey presses; each call takes the lock
 * itself, and turns() returns a copy.
 */
#include "dictation/follow_up.h"

#include "common/log.h"

namespace dictation {

void FollowUp::arm(std::vector<ConversationTurn> turns) {
  // Counted before the move below, which leaves the size of `turns` unspecified.
  const size_t count = turns.size();
  {
    std::lock_guard<std::mutex> lock(mu_);
    turns_ = std::move(turns);
    armed_ = true;
  }
  common::log_out("CommandMode", "Follow-up armed with " + std::to_string(count) + " turn(s).");
}

void FollowUp::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_ = false;
  turns_.clear();
}

bool FollowUp::armed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return armed_;
}

std::vector<ConversationTurn> FollowUp::turns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return turns_;
}

}  // namespace dictation
