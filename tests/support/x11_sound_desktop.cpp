/*
 * Builds a desktop by starting from a set of simulated parts and replacing some with real X11
 * ones, and with PulseAudio ones when sound is wanted. Both public functions go through
 * x11_desktop_with and differ only in that flag. The first X11 backend that cannot open ends the
 * build: fail() stores which one and why, and the caller gets null.
 */
#include "support/x11_sound_desktop.h"

#include <cstdlib>

#include "host/runtime_clock.h"
#include "platform/linux/desktop_shortcuts.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_key_events.h"
#include "platform/linux/x11_key_monitors.h"
#include "platform/linux/x11_modifier_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_workspace.h"
#include "platform/pulse_audio_host.h"
#include "platform/pulse_system_audio.h"
#include "platform/sim/desktop_sim.h"

namespace testkit {

namespace {

// `why_not` may be null; the reason is then dropped.
std::shared_ptr<platform::Desktop> fail(std::string* why_not, std::string why) {
  if (why_not) *why_not = std::move(why);
  return nullptr;
}

}  // namespace

namespace {

std::shared_ptr<platform::Desktop> x11_desktop_with(bool sound, std::string* why_not,
                                                   std::shared_ptr<platform::Clock> clock) {
  // Only the variable's presence is tested, so a run outside the session stops here before
  // Connection::open is reached.
  if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
    return fail(why_not, "no private X display (run inside scripts/session-services.sh)");
  }
  if (sound && std::getenv("SORVANE_TEST_PULSE") == nullptr) {
    return fail(why_not, "no private sound server (run inside scripts/session-services.sh)");
  }
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  platform::DesktopParts parts = sim->parts(clock ? std::move(clock) : host::runtime_clock());
  // The desktop keeps the simulator its remaining parts came from, so a test can still steer them.
  parts.sim = sim;

  std::string why;
  auto x = platform::x11::Connection::open(&why);
  if (!x) return fail(why_not, "the display: " + why);
  parts.screens = platform::x11_screens(x);
  parts.workspace = platform::x11_workspace(x);
  std::shared_ptr<platform::X11Clipboard> clipboard = platform::X11Clipboard::open(&why);
  if (!clipboard) return fail(why_not, "the clipboard: " + why);
  parts.pasteboard = platform::x11_pasteboard(clipboard);
  // Shares the clipboard object with the pasteboard, so the clipboard has to be open first.
  parts.key_events = platform::x11_key_events(x, clipboard, &why);
  if (!parts.key_events) return fail(why_not, "synthetic keys: " + why);
  parts.global_shortcuts = platform::x11_global_shortcuts(&why);
  if (!parts.global_shortcuts) return fail(why_not, "global shortcuts: " + why);
  // Built on the global shortcuts just opened, so it must come after their null check.
  parts.system_shortcuts = platform::linux_system_shortcuts(
      platform::desktop_shortcut_places_from_environment(platform::x11_window_manager_name(*x)), parts.global_shortcuts);
  parts.modifier_tap = platform::x11_modifier_tap(&why);
  if (!parts.modifier_tap) return fail(why_not, "the modifier watcher: " + why);
  parts.key_monitors = platform::x11_key_monitors(&why);
  if (!parts.key_monitors) return fail(why_not, "key monitors: " + why);
  // Without sound, audio and system_audio stay as the simulator supplied them.
  if (sound) {
    parts.audio = platform::pulse_audio_host();
    parts.system_audio = platform::pulse_system_audio();
  }
  return std::make_shared<platform::Desktop>(std::move(parts));
}

}  // namespace

std::shared_ptr<platform::Desktop> x11_sound_desktop(std::string* why_not, std::shared_ptr<platform::Clock> clock) {
  return x11_desktop_with(true, why_not, std::move(clock));
}

std::shared_ptr<platform::Desktop> x11_desktop(std::string* why_not, std::shared_ptr<platform::Clock> clock) {
  return x11_desktop_with(false, why_not, std::move(clock));
}

}  // namespace testkit
