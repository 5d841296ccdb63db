// The system's handler for web addresses: opens an address in the user's
// default browser, with no particular application named (browser sign-in).
//
//   auto st = app.desktop().url_opener().open_url("https://accounts.example/auth/native?...");
//   if (!st) return st.error();      // "opener_unavailable": nothing could open it
//
// open_url may wait a few seconds for the system's opener to report back: call
// it on the blocking pool, never on the main thread. Any thread; calls may
// overlap. The address is handed over as one argument and never goes through
// a shell.
//
// A person's run uses the desktop's opener (platform/system_browser.h); tests
// and test-control runs a simulated one that only records
// (platform/sim/url_opener_sim.h).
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

}  // namespace platform
