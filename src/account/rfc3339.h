// RFC 3339 date-times as the account service and the maker API write them.
//
//   auto t = account::parse_rfc3339("2026-01-01T10:00:00.250+02:00");   // 1767254400
//   if (!t) return invalid();
//
// Any offset ("Z", "z" or +hh:mm / -hh:mm) is accepted; "T" may also be "t" or
// one space. The result is whole seconds since the Unix epoch in UTC, the
// fraction dropped. A leap second (":60") counts as ":59". Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace account {

std::optional<int64_t> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" for Unix seconds (years 0 to 9999).
std::string format_rfc3339_utc(int64_t unix_seconds);

// Whole seconds since the Unix epoch; a fraction of a second is dropped.
int64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace account
