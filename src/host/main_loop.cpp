#include "host/main_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace host {
namespace {

namespace asio = boost::asio;

struct Loop {
  // No single-thread hint: with it, work the main thread posts while running
  // a handler waits in a queue of that thread until the handler returns, and
  // work posted meanwhile from another thread can overtake it.
  asio::io_context io;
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

}  // namespace

bool on_main_thread() {
  loop();
  return MAIN_THREAD.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> fn) {
  auto l = loop();
  asio::post(l->io, std::move(fn));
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
  auto guard = asio::make_work_guard(l->io);
  l->io.restart();
  l->io.run();
  return l->exit_code.load();
}

void stop_main_loop(int exit_code) {
  auto l = loop();
  l->exit_code.store(exit_code);
  l->io.stop();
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
    l->io.restart();
    size_t n = l->io.poll();
    ran += n;
    if (n == 0) break;
  }
  return ran;
}

}  // namespace host
