// The program's native windows (the WebKitGTK module this build made) for
// desktop tests in-process, on the test session's private display with its
// window manager (scripts/session-services.sh); the web content's sandbox is
// off, as for every test.
//
//   std::string why_not;
//   auto windows = testkit::native_windows(&why_not);   // null and a reason when there can be none
//   if (!windows) GTEST_SKIP() << why_not;
//   roadtest::RoadRig rig(settings, desktop, windows);
#pragma once

#include <string>

#include "host/app.h"
#include "host/window_backend.h"

namespace testkit {

host::WindowBackendFactory native_windows(std::string* why_not);
// The same with options of the test's own (the sandbox stays off).
host::WindowBackendFactory native_windows(std::string* why_not, host::WebviewOptions options);

// Whether this build made the native window module, for tests that start the
// program on a display of their own.
bool native_windows_built(std::string* why_not);

}  // namespace testkit
