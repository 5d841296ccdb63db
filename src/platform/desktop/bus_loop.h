// A D-Bus connection (sd-bus) served by a thread of its own. sd-bus objects
// are not safe to use from two threads at once, so every use of the
// connection goes through `with`, which holds the loop's lock; the service
// thread holds it only while it dispatches, not while it waits.
//
//   auto loop = platform::BusLoop::open(platform::BusLoop::Bus::Session, &why_not);
//   loop->with([](sd_bus* bus) { sd_bus_match_signal(bus, ...); });
//   loop->start();
//
// Handlers run on the service thread with the lock held: they must not call
// `with`. What should run without the lock (a callback into the program)
// is handed to `defer` and runs right after the dispatch. The destructor stops
// the thread (at most one wake-up away) and closes the connection.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct sd_bus sd_bus;

namespace platform {

class BusLoop {
 public:
  enum class Bus { Session, System };

  // Connects (DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS are honoured);
  // nothing, with the reason in `why_not`, when the bus does not answer.
  static std::unique_ptr<BusLoop> open(Bus which, std::string* why_not = nullptr);
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(bus_);
  }

  // From a handler (lock held): runs `task` after the current dispatch, without the lock.
  void defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }

  void start();
  // Has the thread look at the connection now: after a call made through
  // `with` read messages that wait in the connection's queue.
  void wake();

 private:
  BusLoop(sd_bus* bus, int wake_fd);
  void serve();

  std::mutex mutex_;
  sd_bus* const bus_;
  const int wake_fd_;
  std::vector<std::function<void()>> deferred_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform
