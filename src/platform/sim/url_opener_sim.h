// Simulated opener of web addresses: records every address it is asked to
// open and can refuse on demand. It never starts a browser (a person's run
// uses the desktop's opener, platform/system_browser.h).
//
//   auto& sim = desktop.sim()->url_opener();
//   sim.fail_next();                       // the next open answers "opener_unavailable"
//   auto urls = sim.opened();              // every address asked for, oldest first
//
// Records {"call": "open_url", "url": ...}. The test-control dump shows
// {"opened": [...], "failNext": bool, "launchSystemBrowser": false}. Controls
// (POST /__test/platform): {"facility": "opener", "failNext": true | false}.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/url_opener.h"

namespace platform::sim {

class SimUrlOpener : public UrlOpener, public SimFacility {
 public:
  virtual std::vector<std::string> opened() const = 0;
  virtual void fail_next(bool fail = true) = 0;
};

std::shared_ptr<SimUrlOpener> make_url_opener(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
