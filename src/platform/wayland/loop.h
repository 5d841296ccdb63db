// One connection to the compositor, served by a thread of its own: every use
// of the connection's objects happens on that thread, as a task that `run`
// hands it and waits for (at most `limit`). Events are dispatched there too,
// between tasks, so handlers and tasks never meet.
//
//   auto loop = wayland::Loop::connect(&why_not);
//   auto n = loop->run([&](wl_display* d) { return wl_display_roundtrip(d); }, 1000ms);   // nothing: timed out or gone
//
// A task may make a round trip (wl_display_roundtrip): events that arrive
// meanwhile are dispatched inside it, on the same thread. A task whose wait
// timed out still runs later: it must own what it touches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

struct wl_display;

namespace platform::wayland {

class Loop {
 public:
  static std::shared_ptr<Loop> connect(std::string* why_not);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  wl_display* display() const { return display_; }
  const std::string& name() const { return name_; }
  // False once the connection failed (the compositor went away or ended it).
  bool alive() const;

  // Starts the thread; before it, the caller may use the display itself
  // (binding globals at start).
  void start();

  // Runs `task` on the loop's thread and answers what it returns; nothing
  // when the loop is gone or `limit` passed first.
  template <typename F>
  auto run(F task, std::chrono::milliseconds limit) -> std::optional<std::invoke_result_t<F, wl_display*>> {
    using R = std::invoke_result_t<F, wl_display*>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!post([promise, task = std::move(task)](wl_display* d) mutable { promise->set_value(task(d)); })) {
      return std::nullopt;
    }
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the loop ended before the task ran
    }
  }

  // Hands `task` to the thread without waiting; false when the loop is gone.
  bool post(std::function<void(wl_display*)> task);

 private:
  Loop(wl_display* display, std::string name, int wake_fd);
  void serve();

  wl_display* const display_;
  const std::string name_;
  const int wake_fd_;
  mutable std::mutex mutex_;
  std::deque<std::function<void(wl_display*)>> tasks_;  // guarded by mutex_
  bool dead_ = false;                                   // guarded by mutex_
  bool stop_ = false;                                   // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform::wayland
