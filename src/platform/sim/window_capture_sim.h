// Simulated window capture: a window shows the picture a test gave it.
//
//   sim.window_capture().set_frame(7, frame);             // what capturers of window 7 see from now on
//   sim.window_capture().clear_frame(7);                  // they see nothing (the window went away)
//   sim.window_capture().set_open_error("The meeting window closed.");   // open() fails; nothing: it works again
//
// A capturer answers its window's picture as it is at each frame() call (as
// given, whatever size the capture was opened with). Records {"call": "open",
// "window", "width", "height"} and {"call": "close", "window"}; frame() is not
// recorded. The dump shows {"open": capturers alive, "openError", "windows":
// [{"id", "width", "height"}]}.
// Controls (POST /__test/platform):
//   {"facility": "window_capture", "window": 7, "frame": {"width": 1280, "height": 720,
//     "outlines": [{"x": 100, "y": 80, "w": 400, "h": 240}]}}
//       a dark picture with a bright green outline, 4 pixels thick, around each rectangle
//   {"facility": "window_capture", "window": 7, "frame": null}
//   {"facility": "window_capture", "openError": "why"}     (null: opens again)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/sim/sim.h"
#include "platform/window_capture.h"

namespace platform::sim {

class SimWindowCapture : public WindowCapture, public SimFacility {
 public:
  virtual void set_frame(uint32_t window, Frame frame) = 0;
  virtual void clear_frame(uint32_t window) = 0;
  virtual void set_open_error(std::optional<std::string> error) = 0;
  // Capturers alive now.
  virtual size_t open_capturers() const = 0;
};

std::shared_ptr<SimWindowCapture> make_window_capture(std::shared_ptr<CallLog> log);

// A dark grey picture of width × height with a bright green outline, `thickness`
// pixels wide, inside each rectangle {x, y, w, h} (the look of a meeting
// application's active-speaker tile).
struct OutlineBox {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};
Frame outlined_frame(uint32_t width, uint32_t height, const std::vector<OutlineBox>& outlines, uint32_t thickness = 4);

}  // namespace platform::sim
