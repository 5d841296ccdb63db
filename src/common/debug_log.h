// Routine lines, written only at the debug level.
//
//   common::log_debug("Permissions", "the microphone is available");   // with SORVANE_LOG_LEVEL=debug
//
// Code above the platform layer traces instead (host/dev_log.h), which tests
// can read whatever the level. Any thread.
#pragma once

#include <string_view>

namespace common {

// Whether routine lines are written: SORVANE_LOG_LEVEL is "debug" (read at
// every call).
bool debug_level();

// "[ts] [tag] message" to standard output, only at the debug level.
void log_debug(std::string_view tag, std::string_view message);

}  // namespace common
