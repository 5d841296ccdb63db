// The test-control channel's requests (see docs/bridge.md). Exists only when
// the process was started with SORVANE_TEST_CONTROL_TOKEN; runs on the main thread.
#pragma once

#include <string>

#include "host/app.h"
#include "host/bridge.h"

namespace host {

TestControlReply handle_test_control(App& app, const std::string& method, const std::string& path,
                                     const std::string& body);

}  // namespace host
