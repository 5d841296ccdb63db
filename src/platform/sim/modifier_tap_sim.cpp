/*
 * Passes injected key events to watcher sessions, whose handlers run on the thread that called
 * run(). The tap creates the sessions but holds them weakly, so a session lives as long as its
 * owner keeps it. inject() takes the sessions still alive and, one after another, queues the event
 * on each and waits on its count of handled events. Tap and session have separate mutexes, and the
 * tap's is free while a delivery waits.
 */
#include "platform/sim/modifier_tap_sim.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// Whether the control's member is a whole number from 0 to `max`.
bool non_negative(const nlohmann::json& c, const char* name, uint64_t max) {
  // The sign is tested before the unsigned read, because -1 would otherwise become the largest
  // 64-bit value and pass the limit used for flags.
  if (!c.contains(name) || !c[name].is_number_integer()) return false;
  if (!c[name].is_number_unsigned() && c[name].get<int64_t>() < 0) return false;
  return c[name].get<uint64_t>() <= max;
}

// How long inject() waits for one watcher to handle its event.
constexpr auto INJECT_WAIT = 2s;

// A session is used once: nothing clears stopped_, so a run() after stop() returns immediately
// without handling events.
class SessionImpl final : public ModifierTapSession {
 public:
  SessionImpl(ModifierEventHandler handler, std::shared_ptr<CallLog> log)
      : handler_(std::move(handler)), log_(std::move(log)) {}

  void run() override {
    std::unique_lock<std::mutex> lock(mu_);
    if (stopped_) return;
    running_ = true;
    while (true) {
      // stopped_ is checked before the queue on waking, so events still queued when stop() comes
      // are dropped.
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) break;
      const Event event = queue_.front();
      queue_.pop_front();
      // The handler runs unlocked, on a copy of the event, so it can call stop() without
      // deadlocking on mu_, and other threads can queue meanwhile.
      lock.unlock();
      if (handler_) handler_(event.key_code, event.flags);
      lock.lock();
      // Counted after the handler returns, because deliver() waits on this number.
      ++handled_;
      cv_.notify_all();
    }
    running_ = false;
    queue_.clear();
    cv_.notify_all();
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Only the first call gets past this, so repeated stops leave one record in the log.
      if (stopped_) return;
      stopped_ = true;
    }
    log_->record("modifier_tap", {{"call", "stop"}});
    cv_.notify_all();
  }

  bool running() const {
    std::lock_guard<std::mutex> lock(mu_);
    // running_ stays true until run() has left its loop, which may be later than stop(), so both
    // flags are needed.
    return running_ && !stopped_;
  }

  // Queues the event when the watcher runs and waits until it was handled.
  bool deliver(uint16_t key_code, uint64_t flags) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!running_ || stopped_) return false;
    queue_.push_back({key_code, flags});
    const uint64_t ticket = handled_ + queue_.size();
    cv_.notify_all();
    // A stop also ends the wait, so the count is checked again: being woken by stop() alone gives
    // false, as a timeout does.
    return cv_.wait_for(lock, INJECT_WAIT, [&] { return handled_ >= ticket || stopped_; }) && handled_ >= ticket;
  }

 private:
  struct Event {
    uint16_t key_code;
    uint64_t flags;
  };

  const ModifierEventHandler handler_;
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Event> queue_;
  uint64_t handled_ = 0;
  bool running_ = false;
  bool stopped_ = false;
};

class SimModifierTapImpl final : public SimModifierTap {
 public:
  explicit SimModifierTapImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Result<std::shared_ptr<ModifierTapSession>> create(ModifierEventHandler handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_->record("modifier_tap", {{"call", "create"}, {"refused", refused_}});
    if (refused_) return common::Error("tap_refused", "the system refused to watch the modifier keys");
    auto session = std::make_shared<SessionImpl>(std::move(handler), log_);
    // Expired entries are removed on each successful create, which keeps the list from growing
    // with sessions long gone.
    prune();
    sessions_.push_back(session);
    ++created_;
    return std::shared_ptr<ModifierTapSession>(session);
  }

  void refuse(bool refused) override {
    std::lock_guard<std::mutex> lock(mu_);
    refused_ = refused;
  }

  // Sessions are served in turn, each with its own wait: three watchers with stuck handlers can
  // hold the caller for about 6 s.
  size_t inject(uint16_t key_code, uint64_t flags) override {
    size_t handled = 0;
    for (const auto& session : live()) {
      if (session->deliver(key_code, flags)) ++handled;
    }
    return handled;
  }

  size_t running() const override {
    size_t n = 0;
    for (const auto& session : live()) {
      if (session->running()) ++n;
    }
    return n;
  }

  size_t created() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return created_;
  }

  nlohmann::json state() override {
    // Must come before the lock: running() takes mu_ through live(), and the mutex is not
    // recursive.
    const size_t now_running = running();
    std::lock_guard<std::mutex> lock(mu_);
    return {{"refused", refused_}, {"running", now_running}, {"created", created_}};
  }

  common::Status control(const nlohmann::json& c) override {
    const std::string action = c.value("action", "");
    if (action == "refuse" || action == "allow") {
      refuse(action == "refuse");
      return common::ok_status();
    }
    // The range check makes the narrowing below exact; without it key code 65597 would arrive as
    // 61.
    if (action == "inject" && non_negative(c, "keyCode", 0xffff) && non_negative(c, "flags", UINT64_MAX)) {
      // The number of watchers reached is not reported, so the control succeeds even when none is
      // running.
      inject(c["keyCode"].get<uint16_t>(), c["flags"].get<uint64_t>());
      return common::ok_status();
    }
    return common::Error("invalid_control",
                         "modifier_tap takes \"refuse\", \"allow\" or \"inject\" with keyCode and flags");
  }

 private:
  // The shared pointers returned keep the sessions alive after mu_ is released, so callers can
  // wait on them without holding it.
  std::vector<std::shared_ptr<SessionImpl>> live() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<SessionImpl>> out;
    for (const auto& weak : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }
  // Under mu_.
  void prune() {
    std::erase_if(sessions_, [](const std::weak_ptr<SessionImpl>& w) { return w.expired(); });
  }

  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards the three below
  std::vector<std::weak_ptr<SessionImpl>> sessions_;
  bool refused_ = false;
  size_t created_ = 0;
};

}  // namespace

std::shared_ptr<SimModifierTap> make_modifier_tap(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimModifierTapImpl>(std::move(log));
}

}  // namespace platform::sim
