#include "platform/sim/free_accessors.h"

#include <mutex>

#include "platform/sim/desktop_sim.h"

namespace platform {
namespace sim {
namespace {

// Guards LATEST: the desktop built last.
std::mutex LATEST_MUTEX;
std::weak_ptr<Desktop> LATEST;

// The answer with no desktop alive; never freed, since a caller may still hold
// one of its facilities while the process ends.
SimDesktop& stand_in() {
  static auto* desktop = new SimDesktop();
  return *desktop;
}

std::shared_ptr<Desktop> latest() {
  std::lock_guard<std::mutex> lock(LATEST_MUTEX);
  return LATEST.lock();
}

}  // namespace

void serve_free_accessors(const std::shared_ptr<Desktop>& desktop) {
  std::lock_guard<std::mutex> lock(LATEST_MUTEX);
  LATEST = desktop;
}

}  // namespace sim

Keychain& keychain() {
  auto d = sim::latest();
  return d ? d->keychain() : sim::stand_in().keychain();
}
UrlOpener& url_opener() {
  auto d = sim::latest();
  return d ? d->url_opener() : sim::stand_in().url_opener();
}
Network& network() {
  auto d = sim::latest();
  return d ? d->network() : sim::stand_in().network();
}
WakeNotifications& wake_notifications() {
  auto d = sim::latest();
  return d ? d->wake() : sim::stand_in().wake();
}
Workspace& workspace() {
  auto d = sim::latest();
  return d ? d->workspace() : sim::stand_in().workspace();
}
Pasteboard& pasteboard() {
  auto d = sim::latest();
  return d ? d->pasteboard() : sim::stand_in().pasteboard();
}
Accessibility& accessibility() {
  auto d = sim::latest();
  return d ? d->accessibility() : sim::stand_in().accessibility();
}

}  // namespace platform
