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

}  // namespace testkit
