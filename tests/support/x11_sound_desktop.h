// The application's desktop on the private X display and sound server of the
// test session (scripts/session-services.sh): the real screens, frontmost
// application, global shortcuts, modifier-key watcher, key monitors,
// clipboard, synthetic keys, microphones, the computer's audio (the default
// sink's monitor) and the desktop's own shortcuts; every other facility (keychain,
// sounds, permissions, ...) simulated, so that sign-in and the rest stay
// under the test's control through sim().
//
//   std::string why_not;
//   auto desktop = testkit::x11_sound_desktop(&why_not);   // null and a reason when unreachable
//   if (!desktop) GTEST_SKIP() << why_not;
//   testkit::sim(*desktop).keychain().put(...);
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/desktop.h"

namespace testkit {

// Null, with the reason in `why_not`, unless the session's display and sound
// server are announced (SORVANE_TEST_DISPLAY, SORVANE_TEST_PULSE) and every
// X11 backend opens. `clock` null: the runtime's clock.
std::shared_ptr<platform::Desktop> x11_sound_desktop(std::string* why_not,
                                                     std::shared_ptr<platform::Clock> clock = nullptr);

// The same without the sound server: the simulated microphone stands in (a
// dictation then needs no playing), the X11 backends are real. Needs only
// the display (SORVANE_TEST_DISPLAY).
std::shared_ptr<platform::Desktop> x11_desktop(std::string* why_not, std::shared_ptr<platform::Clock> clock = nullptr);

}  // namespace testkit
