// Screens as the program's windows report them: on a Wayland display without
// XWayland nothing but the compositor knows its outputs and where they lie,
// and the only part of the program that talks to it is the window backend,
// which reports its outputs here as they come and change. Before the first
// report there are none. The pointer's place is never known there.
//
//   auto screens = std::make_shared<platform::ReportedScreens>();
//   screens->report({{.name = "HEADLESS-1", .frame = {0, 0, 1920, 1080}, ...}});   // the main one first
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/screens.h"

namespace platform {

class ReportedScreens final : public Screens {
 public:
  // The screens from now on, the main one first. Any thread.
  void report(std::vector<Screen> screens);

  std::vector<Screen> all() const override;
  std::optional<Screen> main_screen() const override;
  std::optional<Screen> screen_at(double x, double y) const override;
  // Far off every screen: no place a window or region holds.
  std::pair<double, double> mouse_location() const override;

 private:
  mutable std::mutex mu_;
  std::vector<Screen> screens_;
};

}  // namespace platform
