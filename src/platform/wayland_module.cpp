/*
 * Loads the Wayland module on first need and passes the options to its `open`; a missing display
 * name or a failed load ends the path with a reason.
 */
#include "platform/wayland_module.h"

#include <cstdlib>

#include "common/media_module.h"

namespace platform {
namespace wayland_module {

common::Result<const Entry*> entry() {
  // A static local, so the module is looked up once even with several threads asking; a failure is
  // kept too and not retried.
  static const common::Result<const Entry*> LOADED = []() -> common::Result<const Entry*> {
    auto found = common::media_module::entry("sorvane_wayland", common::media_module::WAYLAND_FILE_NAME);
    if (!found) return found.error();
    return reinterpret_cast<const Entry* (*)()>(*found)();
  }();
  return LOADED;
}

bool display_named(std::string* why_not) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // An empty name counts as none.
  if (display != nullptr && *display != '\0') return true;
  if (why_not) *why_not = "no Wayland display (WAYLAND_DISPLAY is not set)";
  return false;
}

}  // namespace wayland_module

std::optional<WaylandBackends> open_wayland(const WaylandOptions& options, std::string* why_not) {
  if (!wayland_module::display_named(why_not)) return std::nullopt;
  auto module = wayland_module::entry();
  if (!module) {
    if (why_not) *why_not = module.error().message;
    return std::nullopt;
  }
  return (*module)->open(options, why_not);
}

}  // namespace platform
