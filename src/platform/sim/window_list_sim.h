// Simulated window list: no other application's window until a test opens
// some; supported until a test says otherwise.
//
//   sim.window_list().set_windows({{.id = 7, .window_class = "zoom", .title = "Zoom Meeting",
//                                   .bounds = {0, 0, 1280, 720}, .on_screen = true, .normal_layer = true}});
//   sim.window_list().set_unreadable(true);              // windows() answers nothing
//   sim.window_list().set_unsupported("Wayland ...");   // supported() false, with that reason
//
// Records {"call": "windows"} for every listing. The dump shows {"supported",
// "unreadable", "windows": [...]}.
// Controls (POST /__test/platform):
//   {"facility": "window_list", "windows": [{"id": 7, "pid": 0, "windowClass": "zoom", "instance": "zoom",
//     "title": "Zoom Meeting", "x": 0, "y": 0, "width": 1280, "height": 720, "onScreen": true,
//     "normalLayer": true}, ...]}
//   {"facility": "window_list", "unreadable": true}
//   {"facility": "window_list", "unsupported": "why"}      (null: supported again)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/window_list.h"

namespace platform::sim {

class SimWindowList : public WindowList, public SimFacility {
 public:
  virtual void set_windows(std::vector<DesktopWindow> windows) = 0;
  virtual void set_unreadable(bool unreadable) = 0;
  // Nothing: supported again.
  virtual void set_unsupported(std::optional<std::string> why_not) = 0;
};

std::shared_ptr<SimWindowList> make_window_list(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
