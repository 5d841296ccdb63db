// The system's handler for web addresses: opens an address in the user's
// default browser, with no particular application named (browser sign-in).
//
//   auto st = platform::url_opener().open_url("https://accounts.example/auth/native?...");
//   if (!st) return st.error();      // "opener_unavailable": nothing could open it
//
// open_url may wait a few seconds for the system's opener to report back: call
// it on the blocking pool, never on the main thread. Any thread; calls may
// overlap. The address is handed over as one argument and never goes through
// a shell.
//
// On this platform the facility is simulated (platform/sim/url_opener_sim.h):
// it records every address and, in a person's run, also hands it to the
// desktop's opener (platform/system_browser.h).
#pragma once

#include <string_view>

#include "common/result.h"

namespace platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Nothing when the system took the address; otherwise
  // Error{"opener_unavailable", reason}.
  virtual common::Status open_url(std::string_view url) = 0;
};

// The process-wide facility.
UrlOpener& url_opener();

}  // namespace platform
