/*
 * Hands the gate over in arrival order: a caller queues a numbered ticket and may go once it is at
 * the front and nobody holds the gate. Both acquire overloads share take_turn under mu_ and differ
 * only in how they sleep. Every wake-up goes to all sleepers, because only the front ticket can
 * proceed and waking a single one might pick another.
 */
#include "account/fifo_gate.h"

#include <algorithm>

namespace account {

template <typename Wait>
bool FifoGate::take_turn(std::unique_lock<std::mutex>& lock, Wait wait) {
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
  while (!my_turn()) {
    if (!wait(lock)) break;
  }
  // Looked at again after giving up: a turn that came just as the time ran out is still taken.
  if (!my_turn()) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    // The one behind may be first now, and the gate may be free.
    cv_.notify_all();
    return false;
  }
  queue_.pop_front();
  held_ = true;
  return true;
}

bool FifoGate::acquire(Deadline deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return take_turn(lock, [&](std::unique_lock<std::mutex>& held) {
    if (!deadline) {
      cv_.wait(held);
      return true;
    }
    return cv_.wait_until(held, *deadline) == std::cv_status::no_timeout;
  });
}

bool FifoGate::acquire(const platform::TimeLimit& limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return take_turn(lock, [&](std::unique_lock<std::mutex>& held) {
    if (limit.passed()) return false;
    if (limit.bounded()) {
      cv_.wait_until(held, limit.wake_by());
    } else {
      cv_.wait(held);
    }
    return true;
  });
}

void FifoGate::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

bool FifoGate::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

size_t FifoGate::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace account
