// Linked into the desktop tests, which load the native window module
// themselves: its web views start in the environment the program gives them,
// set here before any thread of the test program starts.
#include "host/webview_module.h"

namespace {

struct Set {
  Set() { host::set_webview_environment(); }
} const set;

}  // namespace
