/*
 * Serves the platform's clock interface from the system clocks and runs delayed work on runtime
 * timers. Each timer is filed under a fresh id, and whoever erases that entry first, the firing
 * timer through take or a caller through cancel, decides whether the task runs. Pending timers
 * hold the clock weakly, so they do not keep it alive, and their tasks are dropped once it is
 * gone.
 */
#include "host/runtime_clock.h"

#include <map>
#include <mutex>

#include "host/runtime.h"

namespace host {
namespace {

class RuntimeClock final : public platform::Clock, public std::enable_shared_from_this<RuntimeClock> {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }

  platform::TimerId after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Held until the handle is filed: a timer with no delay may fire at once on another thread,
    // and its take must wait for the entry.
    std::lock_guard<std::mutex> lock(mu_);
    const platform::TimerId id = next_id_++;
    std::weak_ptr<RuntimeClock> weak = weak_from_this();
    timers_[id] = runtime::after(delay, [weak, id, task = std::move(task)] {
      auto self = weak.lock();
      // take releases the mutex before the task runs, so the task may itself call after or cancel.
      if (!self || !self->take(id)) return;
      task();
    });
    return id;
  }

  bool cancel(platform::TimerId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second.cancel();
    timers_.erase(it);
    return true;
  }

 private:
  // True when the timer was still pending (not cancelled): it now runs.
  bool take(platform::TimerId id) {
    std::lock_guard<std::mutex> lock(mu_);
    return timers_.erase(id) == 1;
  }

  std::mutex mu_;  // guards timers_ and next_id_
  std::map<platform::TimerId, runtime::Timer> timers_;
  platform::TimerId next_id_ = 1;
};

}  // namespace

std::shared_ptr<platform::Clock> runtime_clock() { return std::make_shared<RuntimeClock>(); }

bool is_runtime_clock(const platform::Clock& clock) { return dynamic_cast<const RuntimeClock*>(&clock) != nullptr; }

}  // namespace host
