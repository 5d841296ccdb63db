/*
 * Counts X errors in one process-wide total, which each trap compares with its own starting value.
 */
#include "support/x11_error_trap.h"

#include <atomic>

namespace testkit {
namespace {

std::atomic<int> errors{0};

int count_error(Display*, XErrorEvent*) {
  errors.fetch_add(1);
  return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  // Errors of earlier requests must reach the previous handler before `before_` is read.
  XSync(display_, False);
  before_ = errors.load();
  previous_ = XSetErrorHandler(count_error);
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

bool X11ErrorTrap::failed() {
  XSync(display_, False);
  return errors.load() != before_;
}

}  // namespace testkit
