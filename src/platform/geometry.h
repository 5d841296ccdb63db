// Plain geometry shared by the platform facilities. Logical points; the origin
// is the top-left corner of the main screen and y grows downwards.
#pragma once

namespace platform {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace platform
