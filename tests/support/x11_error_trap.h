// Xlib reports a failed request to one handler for the whole process, and its
// default ends the process on the spot: none of a test's clean-up runs, and a
// program the test started outlives it with its windows on the shared
// display. A trap holds the errors of the requests made while it is set.
//
//   testkit::X11ErrorTrap trap(display);
//   XImage* image = XGetImage(display, window, ...);   // a window that went meanwhile
//   if (trap.failed()) ...                              // rather than an exit
//
// Traps may nest. Errors of other threads' requests on other connections
// while a trap is set count too.
#pragma once

#include <X11/Xlib.h>

namespace testkit {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Whether a request made since the trap was set failed (waits for the display's answers).
  bool failed();

 private:
  Display* display_;
  int before_ = 0;  // errors counted before the trap was set
  XErrorHandler previous_;
};

}  // namespace testkit
