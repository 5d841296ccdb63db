/*
 * Supplies real time and delayed tasks behind the Clock interface, through one shared object
 * without state that is created on first use.
 */
#include "account/clock.h"

#include "host/runtime.h"

namespace account {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  void after(std::chrono::seconds delay, std::function<void()> task) override {
    host::runtime::after(std::chrono::duration_cast<std::chrono::milliseconds>(delay), std::move(task));
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto CLOCK = std::make_shared<SystemClock>();
  return CLOCK;
}

int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  // Rounds down before the epoch too: -0.5 s gives -1, where duration_cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace account
