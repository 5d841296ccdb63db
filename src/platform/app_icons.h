// Application icons: the picture of an installed application, found by the
// name the program records for it (the frontmost application's name).
//
//   if (auto png = app.desktop().app_icons().png_icon("Firefox")) show(*png);
//
// The answer is the bytes of a PNG file: the application's icon at the
// largest size no wider than 256 pixels, or, when it only comes wider, the
// widest. Nothing when no installed application has that name or its icon
// has no PNG picture. The name is looked up, never used as a path: callers
// still refuse names with path separators or line breaks first. Any thread;
// may read the disk (call it off the main thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// On a freedesktop desktop: platform/linux/freedesktop_app_icons.h;
// simulated: platform/sim/app_icons_sim.h.
class AppIcons {
 public:
  virtual ~AppIcons() = default;
  virtual std::optional<std::string> png_icon(std::string_view name) = 0;
};

}  // namespace platform
