// The application's desktop on a headless sway (support/sway_session.h), as a
// Wayland session gives it: the compositor's data-control clipboard and
// virtual keyboard, the frontmost application from sway's IPC, global
// shortcuts that sway's own bindings run through the hotkey command; every
// other facility simulated (the microphone too, so a dictation needs no
// playing). And a terminal on it whose typed and pasted text lands in a file.
//
//   testkit::ScopedEnv display("WAYLAND_DISPLAY", sway->wayland_display());
//   testkit::ScopedEnv ipc("SWAYSOCK", sway->ipc_socket());
//   auto desktop = testkit::sway_desktop(&why);              // reads both
//   auto foot = testkit::FootText::start(*sway, dir / "typed.txt", &why);
//   foot->text();                                            // what reached it
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "support/process.h"
#include "support/sway_session.h"

namespace testkit {

std::shared_ptr<platform::Desktop> sway_desktop(std::string* why_not, std::shared_ptr<platform::Clock> clock = nullptr);

class FootText {
 public:
  static constexpr const char* FOOT = "/usr/bin/foot";
  // Null, with the reason, when foot is missing or shows no window focused within 15 s.
  static std::unique_ptr<FootText> start(SwaySession& sway, const std::filesystem::path& file, std::string* why_not);
  std::string text() const;
  ~FootText();

 private:
  std::filesystem::path file_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testkit
