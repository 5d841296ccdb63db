// The instant after which one caller's account work gives up, wherever it
// waits (the preparation gate, the keychain, a request in flight): a budget on
// the App's clock and in real time, whichever runs out first
// (platform/time_limit.h).
//
//   auto deadline = account::Deadline::in(state.clock.get(), std::chrono::seconds(40));
//   if (deadline.passed()) return common::Error::code_only(account::DEADLINE_PASSED);
//
// A value; any thread. The clock must outlive it.
#pragma once

#include <chrono>
#include <optional>

#include "platform/time_limit.h"

namespace account {

// Internal failure code: the caller's deadline passed. Callers that set a
// deadline turn it into their own answer; it never reaches a page.
inline constexpr const char* DEADLINE_PASSED = "deadline_passed";

struct Deadline {
  std::optional<platform::TimeLimit> limit;  // nothing: never

  static Deadline never() { return {}; }
  static Deadline in(const platform::Clock* clock, std::chrono::milliseconds budget) {
    return {platform::TimeLimit(clock, budget)};
  }
  bool bounded() const { return limit.has_value(); }
  bool passed() const { return limit && limit->passed(); }
  // The limit to wait with; one that never passes when unbounded.
  platform::TimeLimit time_limit() const { return limit ? *limit : platform::TimeLimit::never(nullptr); }
};

}  // namespace account
