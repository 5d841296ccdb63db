#include "support/manual_clock.h"

#include <algorithm>

namespace testkit {

ManualClock::ManualClock(int64_t start_unix_s) : now_unix_s_(start_unix_s) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::chrono::system_clock::time_point(std::chrono::seconds(now_unix_s_));
}

void ManualClock::after(std::chrono::seconds delay, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  delays_.push_back(delay);
  tasks_.push_back(Task{now_unix_s_ + delay.count(), next_order_++, std::move(task)});
}

void ManualClock::advance(std::chrono::seconds by) {
  std::vector<Task> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_unix_s_ += by.count();
    auto split = std::stable_partition(tasks_.begin(), tasks_.end(),
                                       [&](const Task& t) { return t.due_unix_s > now_unix_s_; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(tasks_.end()));
    tasks_.erase(split, tasks_.end());
  }
  std::sort(due.begin(), due.end(), [](const Task& a, const Task& b) {
    return a.due_unix_s != b.due_unix_s ? a.due_unix_s < b.due_unix_s : a.order < b.order;
  });
  for (auto& t : due) t.run();
}

std::vector<std::chrono::seconds> ManualClock::delays() const {
  std::lock_guard<std::mutex> lock(mu_);
  return delays_;
}

size_t ManualClock::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

}  // namespace testkit
