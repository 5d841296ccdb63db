// A window on the test session's display drawn as a meeting application draws
// its call: dark participant tiles, each with its name in a label at its
// bottom left, the speaking one outlined in bright green. The name reader's
// desktop test and bench read it as they would read Zoom's.
//
//   testkit::MeetingWindow zoom({.window_class = "zoom", .title = "Zoom Meeting", .width = 1280, .height = 720,
//                                .tiles = {{40, 40, 560, 320, "Ana Ruiz", true}}});
//   ASSERT_TRUE(zoom.shown());        // managed by the window manager and viewable, then drawn
//   zoom.draw();                      // again (after something covered it, say)
//
// Its own connection to DISPLAY; the window goes with the object. Drawn with
// cairo (DejaVu Sans); the same drawing makes a picture without any display:
//
//   platform::Frame f = testkit::meeting_picture({.width = 1920, .height = 1080, .tiles = ...}, 2.0 / 3);
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/window_capture.h"

struct _XDisplay;
typedef struct _cairo cairo_t;

namespace testkit {

struct MeetingTile {
  int x = 0, y = 0, w = 0, h = 0;
  std::string name;
  bool speaking = false;
};

struct MeetingWindowOptions {
  std::string window_class = "zoom";
  std::string title = "Zoom Meeting";
  int width = 1280;
  int height = 720;
  std::vector<MeetingTile> tiles;
  // Asks the window manager for the whole screen (EWMH) before it maps.
  bool fullscreen = false;
  double font_size = 16;
};

class MeetingWindow {
 public:
  explicit MeetingWindow(MeetingWindowOptions options);
  ~MeetingWindow();
  MeetingWindow(const MeetingWindow&) = delete;
  MeetingWindow& operator=(const MeetingWindow&) = delete;

  // Waits (at most `limit`) until the window manager lists the window and it
  // is viewable, then draws it; false when that never came.
  bool shown(std::chrono::milliseconds limit = std::chrono::seconds(15));
  void draw();
  unsigned long id() const { return window_; }
  _XDisplay* display() const { return display_; }

 private:
  MeetingWindowOptions options_;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

// A full-screen 1920 × 1080 call in a gallery of nine tiles (3 × 3, names
// at font size 24), "Ana Ruiz" speaking.
MeetingWindowOptions full_screen_gallery();

// The call as the window shows it, drawn on `cr` in window pixels.
void draw_meeting(cairo_t* cr, const MeetingWindowOptions& options);
// The call drawn into a picture `scale` times the window's size (BGRA, as
// the X server's pictures are laid out), as a capture scaled to that size
// would show it.
platform::Frame meeting_picture(const MeetingWindowOptions& options, double scale = 1.0);

}  // namespace testkit
