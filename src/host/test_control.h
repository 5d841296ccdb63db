// The test-control channel's requests (see docs/bridge.md). Exists only when
// the process was started with SORVANE_TEST_CONTROL_TOKEN; runs on the main thread.
#pragma once

#include <optional>
#include <string>

#include "host/app.h"
#include "host/bridge.h"

namespace host {

// SORVANE_TEST_CONTROL_TOKEN, or nothing when it is unset or shorter than 16
// bytes: a short token would be guessable by any local program, so the
// channel stays shut and the run counts as a person's.
std::optional<std::string> test_control_token();

TestControlReply handle_test_control(App& app, const std::string& method, const std::string& path,
                                     const std::string& body);

}  // namespace host
