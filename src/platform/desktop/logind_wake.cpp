/*
 * Turns logind's PrepareForSleep signal into calls to the registered observers when the computer
 * wakes. The signal arrives on the BusLoop's thread with the loop's lock held, so the handler only
 * defers the notification, which runs after the dispatch. The observers have a mutex of their own,
 * apart from the loop's lock.
 */
#include "platform/desktop/backends.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "common/log.h"
#include "platform/desktop/bus_loop.h"

namespace platform {

namespace {

class LogindWake final : public WakeNotifications {
 public:
  explicit LogindWake(std::unique_ptr<BusLoop> loop) : loop_(std::move(loop)) {}

  ~LogindWake() override {
    loop_->with([this](sd_bus*) { sd_bus_slot_unref(slot_); });
  }

  // Adds the match before the thread starts; on failure the negative errno goes back and the
  // thread is not started.
  int start() {
    const int r = loop_->with([this](sd_bus* bus) {
      return sd_bus_match_signal(bus, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", &LogindWake::on_signal, this);
    });
    if (r >= 0) loop_->start();
    return r;
  }

  WakeObserverId observe_did_wake(std::function<void()> observer) override {
    std::lock_guard lock(mutex_);
    // Counted up before use, so ids start at 1 and an erased one is not handed out again.
    const WakeObserverId id = ++last_id_;
    observers_.emplace(id, std::move(observer));
    return id;
  }

  void stop_observing(WakeObserverId id) override {
    std::lock_guard lock(mutex_);
    // An unknown id changes nothing. A notification that has already copied the list may still
    // call the erased observer.
    observers_.erase(id);
  }

 private:
  // On the loop's thread with its lock held.
  static int on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
    // sd-bus reads a D-Bus boolean into an int; a bool here would be too small.
    int going_to_sleep = 0;
    if (sd_bus_message_read(m, "b", &going_to_sleep) < 0) return 0;
    auto* wake = static_cast<LogindWake*>(self);
    if (going_to_sleep) {
      common::log_out("Wake", "the computer is going to sleep");
      return 0;
    }
    // The signal carries false once the computer is back. An observer called right here would
    // deadlock if it used the loop.
    wake->loop_->defer([wake] { wake->notify(); });
    return 0;
  }

  void notify() {
    std::vector<std::function<void()>> observers;
    {
      // Copied so that the observers run without the mutex and may themselves register or stop
      // observing.
      std::lock_guard lock(mutex_);
      for (auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (auto& observer : observers) observer();
  }

  const std::unique_ptr<BusLoop> loop_;
  sd_bus_slot* slot_ = nullptr;  // guarded by the loop's lock
  std::mutex mutex_;
  WakeObserverId last_id_ = 0;
  std::map<WakeObserverId, std::function<void()>> observers_;
};

}  // namespace

std::shared_ptr<WakeNotifications> desktop::logind_wake(std::string* why_not) {
  auto loop = BusLoop::open(BusLoop::Bus::System, why_not);
  if (!loop) return nullptr;
  auto wake = std::make_shared<LogindWake>(std::move(loop));
  if (const int r = wake->start(); r < 0) {
    if (why_not) *why_not = std::string("the sleep signal cannot be watched: ") + std::strerror(-r);
    return nullptr;
  }
  return wake;
}

}  // namespace platform
