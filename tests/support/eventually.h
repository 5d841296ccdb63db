// Polling for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

// Polls `done` every 5 ms until it holds or `deadline` passes; whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Polls `value` every 5 ms until it satisfies `wanted` and then stays the
// same for `quiet` (an upload that filled the connection and waits, say), or
// `deadline` passes; whether it settled.
template <typename Value, typename Wanted>
bool settles(const std::function<Value()>& value, Wanted wanted, std::chrono::milliseconds quiet,
             std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  Value last = value();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Value now = value();
    if (now != last || !wanted(now)) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

}  // namespace testkit
