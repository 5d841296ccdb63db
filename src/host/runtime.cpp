#include "host/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "host/runtime_testing.h"

namespace host::runtime {
namespace {

namespace asio = boost::asio;

// Blocking work may sit in a read or a model run for long; the pool may grow
// this wide so that a handful of such tasks cannot starve the rest.
constexpr unsigned BLOCKING_THREADS = 32;
// How long a thread of either pool waits for work before it ends.
constexpr std::chrono::milliseconds IDLE_RETIREMENT{30000};

// Guards IDLE_AFTER; read when the pools are created.
std::mutex IDLE_AFTER_MUTEX;
std::chrono::milliseconds IDLE_AFTER = IDLE_RETIREMENT;

std::chrono::milliseconds idle_after() {
  std::lock_guard<std::mutex> lock(IDLE_AFTER_MUTEX);
  return IDLE_AFTER;
}

// A pool that starts a thread only when a task finds none idle (up to its
// cap) and lets a thread end when it has waited `idle_after` for work, so an
// idle program holds no threads it does not use.
class LazyPool : public std::enable_shared_from_this<LazyPool> {
 public:
  LazyPool(unsigned cap, std::chrono::milliseconds idle_after) : cap_(cap), idle_after_(idle_after) {}

  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && live_ < cap_) {
      ++live_;
      ++idle_;  // counted idle until it takes its first task
      std::thread(&LazyPool::work, shared_from_this()).detach();
    }
    cv_.notify_one();
  }

  // Drops the queued tasks and waits until every thread has ended (running
  // tasks end first). Not from a thread of this pool.
  void stop() {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
    cv_.notify_all();
    gone_.wait(lock, [this] { return live_ == 0; });
  }

  // Whether, by `until`, no task was queued or running.
  bool wait_settled(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    return settled_.wait_until(lock, until, [this] { return queue_.empty() && idle_ == live_; });
  }

 private:
  // Each thread holds the pool, so the pool outlives every thread's last step.
  static void work(std::shared_ptr<LazyPool> self) { self->run(); }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!cv_.wait_for(lock, idle_after_, [this] { return stopping_ || !queue_.empty(); })) break;
      if (stopping_) break;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the thread counts as idle again
      lock.lock();
      ++idle_;
      settled_.notify_all();
    }
    --idle_;
    if (--live_ == 0) gone_.notify_all();
  }

  const unsigned cap_;
  const std::chrono::milliseconds idle_after_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::condition_variable gone_;
  std::condition_variable settled_;  // a task ended
  std::deque<std::function<void()>> queue_;
  unsigned live_ = 0;  // threads started and not ended
  unsigned idle_ = 0;  // of those, the ones not running a task
  bool stopping_ = false;
};

// The runtime: timers on one thread of their own (started with the first
// timer), tasks on the two lazy pools.
struct Pools {
  Pools()
      : async(std::make_shared<LazyPool>(worker_count(), idle_after())),
        blocking(std::make_shared<LazyPool>(BLOCKING_THREADS, idle_after())) {}

  ~Pools() {
    std::thread thread = stop_timers();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the last timer let go of the runtime on its own thread
    } else {
      thread.join();
    }
  }

  std::shared_ptr<LazyPool> async;
  std::shared_ptr<LazyPool> blocking;

  asio::io_context timers;
  asio::executor_work_guard<asio::io_context::executor_type> keep_timers{timers.get_executor()};

  // The timer thread, started with the first timer; never once the timers stopped.
  void start_timers() {
    std::lock_guard<std::mutex> lock(timer_mu_);
    if (timers_stopped_ || timer_thread_.joinable()) return;
    timer_thread_ = std::thread([this] { timers.run(); });
  }

  // Stops the timers (a pending one never fires) and hands over their thread to join.
  std::thread stop_timers() {
    std::lock_guard<std::mutex> lock(timer_mu_);
    timers_stopped_ = true;
    timers.stop();
    return std::move(timer_thread_);
  }

 private:
  std::mutex timer_mu_;  // guards the two below
  bool timers_stopped_ = false;
  std::thread timer_thread_;
};

// Created on first use, dropped by shutdown(). POOLS_MUTEX guards the pointer;
// the pools themselves are thread-safe.
std::mutex POOLS_MUTEX;
std::shared_ptr<Pools> POOLS;

std::shared_ptr<Pools> pools() {
  std::lock_guard<std::mutex> lock(POOLS_MUTEX);
  if (!POOLS) POOLS = std::make_shared<Pools>();
  return POOLS;
}

std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      common::log_err("Runtime", std::string("task failed: ") + e.what());
    } catch (...) {
      common::log_err("Runtime", "task failed with an unknown exception");
    }
  };
}

}  // namespace

struct Timer::State {
  explicit State(std::shared_ptr<Pools> p) : pools(std::move(p)), timer(pools->timers) {}
  std::shared_ptr<Pools> pools;  // the timer must not outlive its io_context
  asio::steady_timer timer;
  std::mutex mu;  // steady_timer is not safe for concurrent cancel and wait
};

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

void spawn(std::function<void()> task) { pools()->async->post(guarded(std::move(task))); }

void spawn_blocking(std::function<void()> task) { pools()->blocking->post(guarded(std::move(task))); }

Timer after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto p = pools();
  p->start_timers();
  auto state = std::make_shared<Timer::State>(p);
  std::lock_guard<std::mutex> lock(state->mu);
  state->timer.expires_after(delay);
  // The timer thread only hands the task on: a slow task never delays another timer.
  std::weak_ptr<LazyPool> async = p->async;
  state->timer.async_wait(
      [state, async, task = guarded(std::move(task))](const boost::system::error_code& ec) mutable {
        if (ec) return;
        if (auto pool = async.lock()) pool->post(std::move(task));
      });
  return Timer(state);
}

void Timer::cancel() {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->timer.cancel();
}

void shutdown() {
  std::shared_ptr<Pools> p;
  {
    std::lock_guard<std::mutex> lock(POOLS_MUTEX);
    p = POOLS;
  }
  if (!p) return;
  // The stopping pools stay the runtime's until every running task has ended:
  // work such a task hands on meanwhile (a timer, a task) reaches them and is
  // dropped, instead of starting fresh pools that nobody waits for, whose work
  // would outlive the application that gave it (and run on into the
  // process's exit).
  if (std::thread timer = p->stop_timers(); timer.joinable()) timer.join();
  p->async->stop();
  p->blocking->stop();
  std::lock_guard<std::mutex> lock(POOLS_MUTEX);
  if (POOLS == p) POOLS.reset();
}

bool wait_settled_for_tests(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto p = pools();
  // A task of one pool may hand work to the other: both settled at one look.
  for (;;) {
    if (!p->async->wait_settled(until) || !p->blocking->wait_settled(until)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (p->async->wait_settled(now) && p->blocking->wait_settled(now)) return true;
  }
}

void set_idle_retirement_for_tests(std::chrono::milliseconds after) {
  std::lock_guard<std::mutex> lock(IDLE_AFTER_MUTEX);
  IDLE_AFTER = after;
}

}  // namespace host::runtime
