/*
 * Serves one sd-bus connection from a thread that takes turns with the callers of `with`. Each
 * round dispatches under the lock, takes the deferred tasks, releases the lock, runs them and then
 * polls the connection. An event descriptor polled beside it cuts the wait short for wake() and
 * for the destructor.
 */
#include "platform/desktop/bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/log.h"

namespace platform {

std::unique_ptr<BusLoop> BusLoop::open(Bus which, std::string* why_not) {
  sd_bus* bus = nullptr;
  const int r = which == Bus::Session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
  if (r < 0) {
    if (why_not) *why_not = std::string(which == Bus::Session ? "no session bus: " : "no system bus: ") + std::strerror(-r);
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (why_not) *why_not = std::string("no event descriptor: ") + std::strerror(errno);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<BusLoop>(new BusLoop(bus, wake));
}

BusLoop::BusLoop(sd_bus* bus, int wake_fd) : bus_(bus), wake_fd_(wake_fd) {}

BusLoop::~BusLoop() {
  // Set before the write, so the woken thread finds it. The join comes before the close because
  // the thread uses both descriptors.
  stop_.store(true);
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  sd_bus_flush_close_unref(bus_);
  ::close(wake_fd_);
}

void BusLoop::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void BusLoop::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

void BusLoop::serve() {
  while (!stop_.load()) {
    std::vector<std::function<void()>> tasks;
    int fd = -1, events = 0;
    uint64_t deadline_us = UINT64_MAX;
    {
      std::lock_guard lock(mutex_);
      int r;
      // Drained until nothing is left: messages already read into sd-bus's own queue don't make
      // the descriptor readable, so poll would sleep over them.
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      tasks.swap(deferred_);
      if (r < 0) {
        common::log_err("Platform", std::string("a bus connection ended: ") + std::strerror(-r));
        stop_.store(true);
      }
      fd = sd_bus_get_fd(bus_);
      events = sd_bus_get_events(bus_);
      if (sd_bus_get_timeout(bus_, &deadline_us) < 0) deadline_us = UINT64_MAX;
    }
    // Run without the lock, so a task may call `with`. After a lost connection this last batch
    // still runs before the loop ends.
    for (auto& task : tasks) task();
    if (stop_.load()) break;
    // The bus's own deadline (absolute, monotonic), else a second.
    int wait_ms = 1000;
    if (deadline_us != UINT64_MAX) {
      timespec ts{};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      const uint64_t now_us = static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
      // Rounded up so poll doesn't return before the deadline: 1500 us ahead gives 2 ms, a passed
      // deadline 0, and five seconds the cap of 1000 ms.
      wait_ms = deadline_us <= now_us ? 0 : static_cast<int>(std::min<uint64_t>((deadline_us - now_us + 999) / 1000, 1000));
    }
    pollfd fds[2] = {{fd, static_cast<short>(events < 0 ? POLLIN : events), 0}, {wake_fd_, POLLIN, 0}};
    ::poll(fds, 2, wait_ms);
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // The descriptor is non-blocking, so the read after the counter is emptied fails and ends
      // this loop.
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
    }
  }
}

}  // namespace platform
