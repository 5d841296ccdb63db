#include "platform/linux_desktop.h"

#include "platform/pulse_audio_host.h"

#include "common/log.h"
#include "platform/secret_service_keychain.h"
#include "platform/sim/desktop_sim.h"
#include "platform/system_browser.h"

namespace platform {

std::shared_ptr<Desktop> linux_desktop(std::shared_ptr<Clock> clock, std::chrono::milliseconds keychain_probe_budget) {
  // The stand-ins for the facilities without a Linux backend yet; their
  // simulation is not reachable from outside.
  const sim::SimDesktop stand_ins;
  DesktopParts parts = stand_ins.parts(std::move(clock));

  std::string why_not;
  if (auto keychain = open_secret_service_keychain(keychain_probe_budget, &why_not)) {
    // Never freed: keychain calls may still be running on the blocking pool
    // while the process ends.
    parts.keychain = std::shared_ptr<Keychain>(keychain.release(), [](Keychain*) {});
    common::log_out("Keychain", "sign-in credentials are kept by the desktop's secret service");
  } else {
    common::log_err("Keychain", "no secret service is reachable (" + why_not +
                                    "); a sign-in is kept in memory and lasts until the program quits");
  }
  parts.url_opener = system_browser_opener();
  // Asked only when a dictation opens the microphone or the settings list
  // the devices; without a sound server those find no device.
  parts.audio = pulse_audio_host();

  return std::make_shared<Desktop>(std::move(parts));
}

}  // namespace platform
