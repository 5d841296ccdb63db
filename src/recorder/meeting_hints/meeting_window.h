// The one meeting window to watch, and its capture.
//
//   auto window = meeting_hints::find_meeting_window(desktop.window_list());
//   auto capturer = meeting_hints::Capturer::open(desktop.window_list(), desktop.window_capture(), *window);
//   if (capturer) if (const meeting_hints::Frame* frame = capturer->frame()) look_at(*frame);
//
// Choosing (choose_window): every listed window that classify (meeting_app.h)
// recognises by its class and title is a candidate. Windows on screen and of
// the normal layer are the main candidates: the largest wins (width × height),
// the smaller id on equal areas. Other recognised windows (off screen, or of
// another layer) are fallback candidates only when they are Webex's and not
// titled "webex" (ASCII case ignored), chosen by the same rule, and only when
// no main candidate exists.
//
// Capturing (Capturer::open) looks the window up again by id ("The meeting
// window closed." when it is gone) and captures it at capture_size of its
// current size: 2 pixels per window pixel up to 640 wide, exactly 1280 wide
// above that, the height scaled alike; the platform's capture gives at most two
// frames a second.
//
// Any one thread at a time per Capturer; the functions are pure but for the
// two that read the desktop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/window_capture.h"
#include "platform/window_list.h"
#include "recorder/meeting_hints/meeting_app.h"

namespace meeting_hints {

using Frame = platform::Frame;

struct MeetingWindow {
  std::string title;      // empty when the window has none
  uint32_t window_id = 0;
  int32_t pid = 0;        // 0 when the window does not say
  MeetingApp app = MeetingApp::Zoom;
  bool operator==(const MeetingWindow&) const = default;
};

std::optional<MeetingWindow> choose_window(const std::vector<platform::DesktopWindow>& windows);

// Nothing when no window qualifies or the list cannot be read.
std::optional<MeetingWindow> find_meeting_window(platform::WindowList& list);

struct CaptureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CaptureSize&) const = default;
};
// scale = 2 × min(1, 1280 / (2 × width)); each side × scale, rounded (halves
// away from zero), at least 2, at most 4294967295.
CaptureSize capture_size(double width, double height);

class Capturer {
 public:
  static common::Result<Capturer> open(platform::WindowList& list, platform::WindowCapture& capture,
                                       const MeetingWindow& window);
  // The newest frame, or nothing; valid until the next call (platform/window_capture.h).
  const Frame* frame() { return capture_->frame(); }

 private:
  explicit Capturer(std::unique_ptr<platform::WindowCapturer> capture) : capture_(std::move(capture)) {}
  std::unique_ptr<platform::WindowCapturer> capture_;
};

}  // namespace meeting_hints
