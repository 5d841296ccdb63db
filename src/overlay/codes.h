// The failure codes of the overlay area: what its errors carry as their
// code, matched by exact text where a page tells failures apart. The module
// record lists them all (codes::all), so the front end's generated contract
// knows them. A new code goes in both places.
#pragma once

#include <string>
#include <vector>

namespace overlay::codes {

inline constexpr const char* BUSY = "busy";
inline constexpr const char* NOT_MAIN_THREAD = "not_main_thread";
inline constexpr const char* SET_IGNORE_CURSOR_EVENTS_FAILED = "set_ignore_cursor_events_failed";
inline constexpr const char* THREAD_SPAWN_FAILED = "thread_spawn_failed";
inline constexpr const char* VISUALIZER_UNAVAILABLE = "visualizer_unavailable";

inline std::vector<std::string> all() {
  return {BUSY, NOT_MAIN_THREAD, SET_IGNORE_CURSOR_EVENTS_FAILED, THREAD_SPAWN_FAILED, VISUALIZER_UNAVAILABLE};
}

}  // namespace overlay::codes
