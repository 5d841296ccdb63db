#include "account/fifo_gate.h"

#include <algorithm>

namespace account {

bool FifoGate::acquire(Deadline deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
  bool got;
  if (deadline) {
    got = cv_.wait_until(lock, *deadline, my_turn);
  } else {
    cv_.wait(lock, my_turn);
    got = true;
  }
  if (!got) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    // The one behind may be first now, and the gate may be free.
    cv_.notify_all();
    return false;
  }
  queue_.pop_front();
  held_ = true;
  return true;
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
