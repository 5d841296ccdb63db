/*
 * Serves one compositor connection from a single thread. `connect` opens the display and an
 * eventfd, `start` launches `serve`, and `post` queues a task under the mutex and then writes the
 * eventfd to wake the poll. Each round of `serve` runs the queued tasks, flushes requests, sleeps
 * until the socket or the eventfd has something, and dispatches events. Once it ends, `dead_`
 * makes `post` refuse further tasks.
 */
#include "platform/wayland/loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>

namespace platform::wayland {

std::shared_ptr<Loop> Loop::connect(std::string* why_not) {
  const char* named = std::getenv("WAYLAND_DISPLAY");
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    if (why_not) {
      *why_not = std::string("the Wayland display ") + (named ? named : "wayland-0") + " does not answer (" +
                 std::strerror(errno) + ")";
    }
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (why_not) *why_not = std::string("eventfd: ") + std::strerror(errno);
    wl_display_disconnect(display);
    return nullptr;
  }
  return std::shared_ptr<Loop>(new Loop(display, named ? named : "wayland-0", wake));
}

Loop::Loop(wl_display* display, std::string name, int wake_fd)
    : display_(display), name_(std::move(name)), wake_fd_(wake_fd) {}

Loop::~Loop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  const uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // An eventfd below its limit takes the write; the thread ends at its next wake-up anyway.
  }
  // The thread uses both the display and the eventfd, so it has to end before either is closed; a
  // loop never started has nothing to join.
  if (thread_.joinable()) thread_.join();
  wl_display_disconnect(display_);
  ::close(wake_fd_);
}

bool Loop::alive() const {
  std::lock_guard lock(mutex_);
  return !dead_;
}

void Loop::start() {
  thread_ = std::thread([this] { serve(); });
}

bool Loop::post(std::function<void(wl_display*)> task) {
  {
    std::lock_guard lock(mutex_);
    if (dead_ || stop_) return false;
    tasks_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  return ::write(wake_fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

void Loop::serve() {
  pthread_setname_np(pthread_self(), "wayland");
  const int fd = wl_display_get_fd(display_);
  for (;;) {
    std::deque<std::function<void(wl_display*)>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      tasks.swap(tasks_);
    }
    // Run without the mutex, so a task may itself call `post`; what it adds waits for the next
    // round.
    for (auto& task : tasks) task(display_);
    if (wl_display_get_error(display_) != 0) break;

    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) break;
    }
    short want = POLLIN;
    // A full socket leaves requests buffered; POLLOUT wakes the poll once there is room, and the
    // next round flushes the rest.
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) want |= POLLOUT;
    pollfd fds[2] = {{fd, want, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      break;
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display_) < 0) break;
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
    }
  }
  std::deque<std::function<void(wl_display*)>> dropped;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step as the swap, so no task can slip in afterwards. `dropped` dies
    // after the lock is released, breaking the promises of `run`'s tasks, whose callers then get
    // nothing.
    dead_ = true;
    dropped.swap(tasks_);
  }
  // Their waiters time out: a task that never ran answers nothing.
}

}  // namespace platform::wayland
