/*
 * Passes jobs through a mutex-guarded queue to one detached thread, which the first call starts;
 * the packaged_task ties each job to the future its caller holds.
 */
#include "support/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace testkit {
namespace {

struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::packaged_task<void()>> jobs;
};

// Made once and never destroyed: the thread still waits on it while the
// process exits.
Queue& ui_queue() {
  static Queue* const queue = [] {
    auto* q = new Queue;
    std::thread([q] {
      for (;;) {
        std::packaged_task<void()> job;
        {
          std::unique_lock<std::mutex> lock(q->mu);
          q->cv.wait(lock, [q] { return !q->jobs.empty(); });
          job = std::move(q->jobs.front());
          q->jobs.pop_front();
        }
        // Runs with the queue unlocked, so a job may queue others; an exception it throws lands in
        // its future instead of ending the thread.
        job();
      }
    }).detach();
    return q;
  }();
  return *queue;
}

}  // namespace

std::future<void> run_on_ui_thread(std::function<void()> job) {
  Queue& q = ui_queue();
  std::packaged_task<void()> task(std::move(job));
  auto done = task.get_future();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.jobs.push_back(std::move(task));
  }
  q.cv.notify_one();
  return done;
}

}  // namespace testkit
