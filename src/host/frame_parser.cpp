/*
 * A mutex-guarded queue feeds one lazily started worker, which sleeps on the condition variable
 * between jobs.
 */
#include "host/frame_parser.h"

#include <pthread.h>

#include <utility>

namespace host {

void FrameParser::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    // Under the lock, so two first posts cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  cv_.notify_one();
}

void FrameParser::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
  // The jobs go here, outside the lock: what they hold may end a page.
  dropped.clear();
}

void FrameParser::run() {
  pthread_setname_np(pthread_self(), "bridge-parse");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      // Checked before the queue is read, so a stop leaves waiting jobs unrun.
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so posts go on during a long parse.
    job();
  }
}

}  // namespace host
