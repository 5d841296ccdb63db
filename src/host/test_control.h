// The test-control channel's requests (see docs/bridge.md). Exists only when
// the process was started with SORVANE_TEST_CONTROL_TOKEN; runs on the main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/app.h"
#include "host/bridge.h"

namespace host {

// SORVANE_TEST_CONTROL_TOKEN, or nothing when it is unset or shorter than 16
// bytes: a short token would be guessable by any local program, so the
// channel stays shut and the run counts as a person's.
std::optional<std::string> test_control_token();

// The certificate file a test run trusts instead of the system's store: the
// SSL_CERT_FILE the test handed over, read only while the test-control channel
// is open. Empty in a person's run, whatever the environment says, so only a
// test may replace the trust store of the program's HTTP clients.
std::string test_ca_file();

// The folder of a model catalogue a test run hands over ("manifest.json" and
// "pipelines.json", SORVANE_TEST_MODEL_CATALOGUE), read only while the
// test-control channel is open. Empty in a person's run: only a test may
// replace the catalogue whose files the engine downloads and runs.
std::string test_model_catalogue();

// How long quitting waits for a desktop browser before killing it, when a
// test run hands over a shorter one than the shipped 3 s
// (SORVANE_TEST_BROWSER_QUIT_MS, 1 to 60000), read only while the
// test-control channel is open: a test of a browser that ignores SIGTERM
// need not wait the shipped budget out. Nothing otherwise.
std::optional<std::chrono::milliseconds> test_browser_quit_budget();

TestControlReply handle_test_control(App& app, const std::string& method, const std::string& path,
                                     const std::string& body);

}  // namespace host
