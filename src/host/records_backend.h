// The records-only window backend: the windows are their records alone, as in
// tests and headless runs. With a browser launcher (SORVANE_BROWSER), a window
// shown for the first time opens its page in that browser's app mode; a
// reload asks the window's pages to load themselves again ("window-reload",
// from the core, which the front end's bridge obeys).
//
//   auto backend = host::records_backend(host, BrowserLauncher::from_environment(),
//                                        [&](const std::string& label) { app.emit_to(label, "window-reload", nullptr); });
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/browser_launcher.h"
#include "host/window_backend.h"

namespace host {

// The event that tells a window's pages to reload.
inline constexpr const char* WINDOW_RELOAD_EVENT = "window-reload";

std::unique_ptr<WindowBackend> records_backend(WindowHost host, std::unique_ptr<BrowserLauncher> browser,
                                               std::function<void(const std::string& label)> reload_pages);

}  // namespace host
