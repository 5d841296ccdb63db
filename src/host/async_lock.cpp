/*
 * Passes one lock from task to task: acquire marks it held and starts the task, or queues it, and
 * release starts the oldest waiter. Both work on a shared Core, whose mutex is let go before the
 * executor is called.
 */
#include "host/async_lock.h"

#include "host/runtime.h"

namespace host {

struct AsyncLock::Held::Core : std::enable_shared_from_this<AsyncLock::Held::Core> {
  Executor executor;
  mutable std::mutex mu;  // guards held and waiters
  bool held = false;
  std::deque<std::function<void(Held)>> waiters;

  // Starts `task` holding the lock (which is already marked held).
  void start(std::function<void(Held)> task) {
    executor([task = std::move(task), self = shared_from_this()]() mutable { task(Held(self)); });
  }

  void release() {
    std::function<void(Held)> next;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (waiters.empty()) {
        held = false;
        return;
      }
      // held stays true through the handover, so an acquire arriving before the next task starts
      // is queued.
      next = std::move(waiters.front());
      waiters.pop_front();
    }
    start(std::move(next));
  }
};

AsyncLock::AsyncLock(Executor executor) : core_(std::make_shared<Held::Core>()) {
  core_->executor = executor ? std::move(executor) : [](std::function<void()> task) {
    runtime::spawn_blocking(std::move(task));
  };
}

AsyncLock::Held& AsyncLock::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    // Gives up the lock this guard already has before taking over the other's.
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

void AsyncLock::Held::release() {
  // Moving core_ out leaves it null, so a second call or the destructor cannot release the next
  // holder's lock.
  if (auto core = std::move(core_)) core->release();
}

void AsyncLock::acquire(std::function<void(Held)> task) {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->held) {
      core_->waiters.push_back(std::move(task));
      return;
    }
    core_->held = true;
  }
  core_->start(std::move(task));
}

bool AsyncLock::held() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->held;
}

size_t AsyncLock::waiting() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->waiters.size();
}

}  // namespace host
