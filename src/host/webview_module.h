// The native window backend as a module loaded at start-up: GTK and WebKitGTK
// are loaded only by a run that shows native windows, so a headless start, the
// tests and the core's own start-up never pay for them.
//
//   if (auto factory = host::native_windows(test_run)) builder.window_backend(*factory);
//
// The module ("sorvane-webview.so") lies beside the executable. It loads on a
// thread of its own from the moment native_windows says yes, and prepares what
// may start off the main thread (the check that the web content's sandbox can
// start), while the core starts; the factory waits for the module, starts GTK
// on the main thread, and then takes what was prepared. Call
// native_windows early, after the termination signals are blocked and before
// any other thread starts: it sets the environment the web views start with.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/app.h"
#include "host/window_backend.h"

namespace host {

// The module beside the running executable.
std::filesystem::path webview_module_path();

// Sets the environment the web views start with (WebKit's renderers, GDK's
// GL, JavaScriptCore's compile thresholds; GTK's and WebKit's accessibility
// bridges left out where no accessibility bus runs, as they would only warn);
// a value already set wins.
// native_windows calls it; a program that loads the module itself (the
// desktop tests) calls it before any of its threads starts, since setenv
// races every other thread's getenv.
void set_webview_environment();

// Whether an accessibility bus serves this user: AT_SPI_BUS_ADDRESS names one,
// or its launcher ("at-spi-bus-launcher") runs as this user, read from
// `proc`. A screen reader needs that bus, so it runs wherever one is used.
bool accessibility_bus_runs(const std::filesystem::path& proc = "/proc");

// Loads the module and makes its backend, waiting for both; the calling
// thread must be the one that runs the main loop. nullptr with the reason.
std::unique_ptr<WindowBackend> load_webview_backend(const std::filesystem::path& module, const WindowHost& host,
                                                    const WebviewOptions& options, std::string* why_not);

// Whether this run shows native windows, and how: nothing when SORVANE_BROWSER
// chooses Chromium's app mode, without a display (DISPLAY, WAYLAND_DISPLAY), or
// in a test run (the test-control channel open) that does not ask for them
// with SORVANE_TEST_NATIVE_WINDOWS=1; a test run may turn the web content's
// sandbox off (SORVANE_TEST_WEBVIEW_SANDBOX=0) and add a style sheet to every page
// (SORVANE_TEST_PAGE_STYLE) and scripts to some (SORVANE_TEST_PAGE_SCRIPTS: {label: source}). The factory falls back to the
// records-only windows, with one log line saying why, when the module cannot
// be loaded.
std::optional<WindowBackendFactory> native_windows(bool test_run);

}  // namespace host
