// Simulated opener of web addresses: records every address it is asked to
// open, can refuse on demand and, in a person's run, also hands the address to
// the desktop's browser.
//
//   auto& sim = platform::sim::url_opener_sim();
//   sim.fail_next();                       // the next open answers "opener_unavailable"
//   auto urls = sim.opened();              // every address asked for, oldest first
//   sim.set_launch_system_browser(true);   // start-up, outside test runs only
//
// Records {"call": "open_url", "url": ...}. The test-control dump shows
// {"opened": [...], "failNext": bool, "launchSystemBrowser": bool}. Controls
// (POST /__test/platform): {"facility": "opener", "failNext": true | false}.
#pragma once

#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace platform::sim {

class SimUrlOpener : public UrlOpener {
 public:
  virtual std::vector<std::string> opened() const = 0;
  virtual void fail_next(bool fail = true) = 0;
  // Off by default and after a reset: tests never start a real browser.
  virtual void set_launch_system_browser(bool on) = 0;
};

SimUrlOpener& url_opener_sim();

}  // namespace platform::sim
