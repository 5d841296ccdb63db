#include "host/main_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace host {
namespace {

// A driver's loop gets the queued work in slices of at most this long, so its
// own events (input, drawing) are never kept waiting behind a burst.
constexpr auto DRIVEN_SLICE = std::chrono::milliseconds(8);

struct Loop {
  std::mutex mu;  // guards queue, stopped and driver
  std::condition_variable work;
  std::deque<std::function<void()>> queue;
  bool stopped = false;
  std::shared_ptr<MainLoopDriver> driver;
  std::atomic<int> exit_code{0};
};

// The process-wide loop. Created on first use; MAIN_THREAD is the thread that
// runs it (or, before it runs, the thread that created it).
std::mutex LOOP_MUTEX;
std::shared_ptr<Loop> LOOP;
std::atomic<std::thread::id> MAIN_THREAD{};

std::shared_ptr<Loop> loop() {
  std::lock_guard<std::mutex> lock(LOOP_MUTEX);
  if (!LOOP) {
    LOOP = std::make_shared<Loop>();
    MAIN_THREAD.store(std::this_thread::get_id());
  }
  return LOOP;
}

// The next queued handler, or nothing when none is queued or the loop stopped.
std::function<void()> take(Loop& l) {
  std::lock_guard<std::mutex> lock(l.mu);
  if (l.stopped || l.queue.empty()) return nullptr;
  auto fn = std::move(l.queue.front());
  l.queue.pop_front();
  return fn;
}

// One slice of queued work inside a driver's loop; asks for another when work is left.
void drain_slice(const std::shared_ptr<Loop>& l) {
  const auto until = std::chrono::steady_clock::now() + DRIVEN_SLICE;
  while (auto fn = take(*l)) {
    fn();
    if (std::chrono::steady_clock::now() >= until) break;
  }
  std::shared_ptr<MainLoopDriver> driver;
  {
    std::lock_guard<std::mutex> lock(l->mu);
    if (l->stopped || l->queue.empty()) return;
    driver = l->driver;
  }
  if (driver) driver->wake();
}

}  // namespace

bool on_main_thread() {
  loop();
  return MAIN_THREAD.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> fn) {
  auto l = loop();
  std::shared_ptr<MainLoopDriver> driver;
  {
    std::lock_guard<std::mutex> lock(l->mu);
    const bool was_empty = l->queue.empty();
    l->queue.push_back(std::move(fn));
    // One wake-up per burst: with work already queued the loop is awake or
    // woken already, and takes this too before it waits again (a driven
    // slice that stops early asks for the next itself).
    if (!was_empty) return;
    driver = l->driver;
  }
  l->work.notify_one();
  if (driver) driver->wake();
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post_to_main(std::move(fn));
  }
}

int run_main_loop() {
  auto l = loop();
  MAIN_THREAD.store(std::this_thread::get_id());
  std::shared_ptr<MainLoopDriver> driver;
  {
    std::lock_guard<std::mutex> lock(l->mu);
    l->stopped = false;
    driver = l->driver;
  }
  if (driver) {
    driver->wake();  // work queued before the loop ran
    driver->run([l] { drain_slice(l); });
    return l->exit_code.load();
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(l->mu);
      l->work.wait(lock, [&] { return l->stopped || !l->queue.empty(); });
      if (l->stopped) break;
      fn = std::move(l->queue.front());
      l->queue.pop_front();
    }
    fn();
  }
  return l->exit_code.load();
}

void stop_main_loop(int exit_code) {
  auto l = loop();
  l->exit_code.store(exit_code);
  std::shared_ptr<MainLoopDriver> driver;
  {
    std::lock_guard<std::mutex> lock(l->mu);
    l->stopped = true;
    driver = l->driver;
  }
  l->work.notify_all();
  if (driver) driver->quit();
}

void set_main_loop_driver(std::shared_ptr<MainLoopDriver> driver) {
  auto l = loop();
  std::lock_guard<std::mutex> lock(l->mu);
  l->driver = std::move(driver);
}

void reset_main_loop_for_tests() {
  std::lock_guard<std::mutex> lock(LOOP_MUTEX);
  LOOP = std::make_shared<Loop>();
  MAIN_THREAD.store(std::this_thread::get_id());
}

size_t drain_main_loop(int max_ms) {
  auto l = loop();
  size_t ran = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(l->mu);
      if (l->queue.empty()) break;
      fn = std::move(l->queue.front());
      l->queue.pop_front();
    }
    fn();
    ++ran;
  }
  return ran;
}

}  // namespace host
