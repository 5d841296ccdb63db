#include "host/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace host::runtime {
namespace {

namespace asio = boost::asio;

// Blocking work may sit in a read or a model run for long; the pool is wide
// so that a handful of such tasks cannot starve the rest.
constexpr unsigned BLOCKING_THREADS = 32;

struct Pools {
  asio::thread_pool async{worker_count()};
  asio::thread_pool blocking{BLOCKING_THREADS};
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
  explicit State(std::shared_ptr<Pools> p) : pools(std::move(p)), timer(pools->async) {}
  std::shared_ptr<Pools> pools;  // the timer must not outlive its pool
  asio::steady_timer timer;
  std::mutex mu;  // steady_timer is not safe for concurrent cancel and wait
};

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

void spawn(std::function<void()> task) {
  auto p = pools();
  asio::post(p->async, guarded(std::move(task)));
}

void spawn_blocking(std::function<void()> task) {
  auto p = pools();
  asio::post(p->blocking, guarded(std::move(task)));
}

Timer after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto p = pools();
  auto state = std::make_shared<Timer::State>(p);
  std::lock_guard<std::mutex> lock(state->mu);
  state->timer.expires_after(delay);
  state->timer.async_wait(
      [state, task = guarded(std::move(task))](const boost::system::error_code& ec) {
        if (!ec) task();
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
    p = std::move(POOLS);
  }
  if (!p) return;
  p->async.stop();
  p->blocking.stop();
  p->async.join();
  p->blocking.join();
}

}  // namespace host::runtime
