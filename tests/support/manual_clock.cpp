/*
 * Keeps time as two millisecond counters that only advance moves, and holds delayed tasks in a
 * vector until a move reaches their due time. One mutex covers the counters, the tasks and the
 * record of delays. advance takes the due tasks out under that mutex and runs them after letting
 * it go, so a task may itself call after, cancel or now without a deadlock.
 */
#include "support/manual_clock.h"

#include <algorithm>

namespace testkit {

ManualClock::ManualClock(int64_t start_unix_s) : now_ms_(start_unix_s * 1000) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(now_ms_)));
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(steady_ms_)));
}

platform::TimerId ManualClock::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  // The record also keeps the delays of tasks later cancelled or run; nothing here takes one out.
  delays_.push_back(delay);
  const platform::TimerId id = next_id_++;
  tasks_.push_back(Task{now_ms_ + delay.count(), id, std::move(task)});
  return id;
}

platform::TimerId ManualClock::after(std::chrono::milliseconds delay, std::function<void()> task) {
  return schedule(delay, std::move(task));
}

bool ManualClock::cancel(platform::TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [id](const Task& t) { return t.id == id; });
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  return true;
}

// The whole step is taken before a task runs, so tasks see the final time. In advance(10 s) from
// zero, a task due at 2 s that asks for 1 s more gets 11 s and waits for a later call. A task
// already taken out can no longer be cancelled: cancel answers false and it still runs.
void ManualClock::advance(std::chrono::milliseconds by) {
  std::vector<Task> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ms_ += by.count();
    steady_ms_ += by.count();
    auto split =
        std::stable_partition(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.due_ms > now_ms_; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(tasks_.end()));
    tasks_.erase(split, tasks_.end());
  }
  std::sort(due.begin(), due.end(),
            [](const Task& a, const Task& b) { return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.id < b.id; });
  for (auto& t : due) t.run();
}

std::vector<std::chrono::seconds> ManualClock::delays() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::chrono::seconds> out;
  for (auto d : delays_) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
  return out;
}

std::vector<std::chrono::milliseconds> ManualClock::delays_ms() const {
  std::lock_guard<std::mutex> lock(mu_);
  return delays_;
}

size_t ManualClock::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

size_t ManualClock::pending(std::chrono::milliseconds due_in) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The match is exact: a 500 ms task is counted after advance(200 ms) only for a due_in of 300
  // ms.
  const int64_t due = now_ms_ + due_in.count();
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [due](const Task& t) { return t.due_ms == due; }));
}

}  // namespace testkit
