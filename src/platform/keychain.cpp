#include "platform/keychain.h"

#include <atomic>
#include <memory>

#include "common/log.h"
#include "platform/secret_service_keychain.h"
#include "platform/sim/keychain_sim.h"

namespace platform {
namespace {

// The desktop keychain once start-up found one; never freed, since calls may
// still be running on other threads while the process ends. Written once by
// use_desktop_keychain before anything reads the keychain; empty means the
// simulated in-memory keychain.
std::atomic<Keychain*> DESKTOP_KEYCHAIN{nullptr};

}  // namespace

Keychain& keychain() {
  Keychain* chosen = DESKTOP_KEYCHAIN.load(std::memory_order_acquire);
  return chosen != nullptr ? *chosen : sim::keychain_sim();
}

void use_desktop_keychain(std::chrono::milliseconds probe_budget) {
  std::string why_not;
  std::unique_ptr<Keychain> desktop = open_secret_service_keychain(probe_budget, &why_not);
  if (desktop) {
    DESKTOP_KEYCHAIN.store(desktop.release(), std::memory_order_release);
    common::log_out("Keychain", "sign-in credentials are kept by the desktop's secret service");
    return;
  }
  common::log_err("Keychain", "no secret service is reachable (" + why_not +
                                  "); a sign-in is kept in memory and lasts until the program quits");
}

}  // namespace platform
