// The instant after which one caller's account work gives up, wherever it
// waits (the preparation gate, the keychain, a request in flight).
//
//   auto deadline = account::Deadline::in(std::chrono::seconds(40));
//   if (deadline.passed()) return common::Error::code_only(account::DEADLINE_PASSED);
//
// A value; any thread.
#pragma once

#include <chrono>
#include <optional>

namespace account {

// Internal failure code: the caller's deadline passed. Callers that set a
// deadline turn it into their own answer; it never reaches a page.
inline constexpr const char* DEADLINE_PASSED = "deadline_passed";

struct Deadline {
  std::optional<std::chrono::steady_clock::time_point> at;  // nothing: never

  static Deadline never() { return {}; }
  static Deadline in(std::chrono::milliseconds budget) { return {std::chrono::steady_clock::now() + budget}; }
  bool passed() const { return at && std::chrono::steady_clock::now() >= *at; }
};

}  // namespace account
