// Screens (displays) of the computer.
//
//   auto main = app.desktop().screens().main_screen();   // nothing when no display
//   double scale = main ? main->backing_scale : 1.0;
//
// Any thread. Answers are copies; the set of screens can change between calls
// (a display plugged in or out).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace platform {

struct Screen {
  std::string name;
  Rect frame;                     // whole display
  Rect visible_frame;             // without menu bar and Dock
  double backing_scale = 1.0;     // device pixels per point: 1.0 or 2.0
  double safe_area_top = 0;       // height of the notch band, 0 without a notch
  std::optional<Rect> auxiliary_top_left;   // the menu-bar areas left and right
  std::optional<Rect> auxiliary_top_right;  // of the notch, when there is one
};

class Screens {
 public:
  virtual ~Screens() = default;
  // All displays, the main one (holding the menu bar) first; empty when none.
  virtual std::vector<Screen> all() const = 0;
  // The display with the keyboard focus; nothing when there is no display.
  virtual std::optional<Screen> main_screen() const = 0;
  // The display containing the point, else nothing.
  virtual std::optional<Screen> screen_at(double x, double y) const = 0;
  // Pointer position in logical points.
  virtual std::pair<double, double> mouse_location() const = 0;
  // Whether the left (primary) mouse button is held now; false where the
  // desktop does not tell.
  virtual bool left_button_held() const { return false; }
  // From now on `changed` runs, on the thread that learned of it, each time
  // the set of screens is replaced; one watcher at a time (a later one, or an
  // empty function, takes its place). Where the desktop does not tell, it
  // never runs: whoever needs the screens must still look again now and then.
  virtual void on_change(std::function<void()> changed) { (void)changed; }
};

}  // namespace platform
