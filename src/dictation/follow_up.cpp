#include "dictation/follow_up.h"

#include <mutex>

#include "common/log.h"

namespace dictation {
namespace {

// Guards FOLLOW_UP_ARMED and FOLLOW_UP_TURNS: written by the overlay's
// commands on the main thread, read by the Assistant's press handling.
std::mutex FOLLOW_UP_MUTEX;
bool FOLLOW_UP_ARMED = false;
std::vector<ConversationTurn> FOLLOW_UP_TURNS;

}  // namespace

void arm_follow_up(std::vector<ConversationTurn> turns) {
  const size_t count = turns.size();
  {
    std::lock_guard<std::mutex> lock(FOLLOW_UP_MUTEX);
    FOLLOW_UP_TURNS = std::move(turns);
    FOLLOW_UP_ARMED = true;
  }
  common::log_out("CommandMode", "Follow-up armed with " + std::to_string(count) + " turn(s).");
}

void clear_follow_up() {
  std::lock_guard<std::mutex> lock(FOLLOW_UP_MUTEX);
  FOLLOW_UP_ARMED = false;
  FOLLOW_UP_TURNS.clear();
}

bool follow_up_armed() {
  std::lock_guard<std::mutex> lock(FOLLOW_UP_MUTEX);
  return FOLLOW_UP_ARMED;
}

std::vector<ConversationTurn> follow_up_turns() {
  std::lock_guard<std::mutex> lock(FOLLOW_UP_MUTEX);
  return FOLLOW_UP_TURNS;
}

}  // namespace dictation
