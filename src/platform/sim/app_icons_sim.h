// Simulated application icons: tests install applications with their icon.
//
//   auto& icons = desktop.sim()->app_icons();
//   icons.install("Safari", png_bytes);      // png_icon("Safari") answers these bytes
//   icons.uninstall("Safari");
//
// Records {"call": "png_icon", "name"}. The dump shows {"installed": [names]}.
// Controls (POST /__test/platform):
//   {"facility": "app_icons", "action": "install", "name": "Safari", "pngBase64": "iVBORw0..."}
//   {"facility": "app_icons", "action": "uninstall", "name": "Safari"}
#pragma once

#include <memory>
#include <string>

#include "platform/app_icons.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimAppIcons : public AppIcons, public SimFacility {
 public:
  virtual void install(const std::string& name, std::string png) = 0;
  virtual void uninstall(const std::string& name) = 0;
};

std::shared_ptr<SimAppIcons> make_app_icons(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
