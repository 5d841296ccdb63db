// A lock for tasks of the runtime: a task that asks for it while it is held
// is queued, not blocked, and is started when its turn comes. No thread ever
// waits for it, so holders may run as long as they like (network calls
// included) without tying up a worker.
//
//   host::AsyncLock running;                                  // tasks start on the blocking pool
//   running.acquire([](host::AsyncLock::Held held) {
//     ... work, one holder at a time ...
//   });                                                       // released when `held` is dropped
//
// Turns are first come, first served. A task is started through the lock's
// executor (never on the thread that calls acquire), holding the lock until
// its Held is dropped or release()d; the next waiter is then handed the lock
// directly and started, so no newcomer can slip in between. A task that ends
// by an exception drops its Held and so releases the lock.
//
// Thread-safe; any thread. The lock's state lives as long as the lock or any
// Held of it, so a holder may outlive the object that made the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace host {

class AsyncLock {
 public:
  using Executor = std::function<void(std::function<void()>)>;

  // Tasks start through `executor`; nothing: the runtime's blocking pool.
  explicit AsyncLock(Executor executor = nullptr);

  // Proof of holding the lock; movable, not copyable.
  class Held {
   public:
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    // Hands the lock on now; later calls do nothing.
    void release();

   private:
    friend class AsyncLock;
    struct Core;
    explicit Held(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  // Starts `task` holding the lock as soon as it is free. Returns at once.
  void acquire(std::function<void(Held)> task);

  // Whether someone holds it, and how many tasks wait (for tests and diagnostics).
  bool held() const;
  size_t waiting() const;

 private:
  std::shared_ptr<Held::Core> core_;
};

}  // namespace host
