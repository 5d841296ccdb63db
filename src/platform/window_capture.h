// Pictures of one other application's window, for reading what it shows (the
// meeting recorder's name reading, when the user has turned it on). Nothing
// is stored: each picture lives in memory until the next one replaces it.
//
//   auto capturer = app.desktop().window_capture().open(window.id, 1280, 768);
//   if (!capturer) return log(capturer.error().message);
//   if (const platform::Frame* frame = (*capturer)->frame()) look_at(*frame);
//   capturer->reset();                                  // stops capturing
//
// On an X11 desktop: platform/linux/x11_window_capture.h; simulated:
// platform/sim/window_capture_sim.h; where windows cannot be listed
// (platform/window_list.h) they cannot be captured either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

// One picture: 32-bit BGRA pixels (blue, green, red, alpha), rows from top to
// bottom, `bytes_per_row` apart (at least width × 4; a row may hold more bytes
// than its pixels). Readers never trust `data` to hold all rows: bytes beyond
// its end do not exist.
struct Frame {
  std::vector<uint8_t> data;
  size_t width = 0;
  size_t height = 0;
  size_t bytes_per_row = 0;
};

// One window's capture; destroying it stops the capture. Used from one thread.
class WindowCapturer {
 public:
  virtual ~WindowCapturer() = default;
  // The newest picture of the window, scaled to the size the capture was
  // opened with; nothing when none could be taken (the window closed, is
  // hidden, or no picture came yet). At most two new pictures a second: a
  // call within half a second of the last picture answers that one again.
  // The frame stays valid until the next call or the capturer's end.
  virtual const Frame* frame() = 0;
};

class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  // Starts capturing the window `id` at width × height pixels (the window's
  // picture scaled to that size); a sentence when it cannot start.
  virtual common::Result<std::unique_ptr<WindowCapturer>> open(uint32_t id, uint32_t width, uint32_t height) = 0;
};

// A capture that never starts, answering `why_not`.
std::shared_ptr<WindowCapture> unsupported_window_capture(std::string why_not);

}  // namespace platform
