/*
 * Gives desktop tests a factory for real webview windows, or the reason there can be none.
 * SORVANE_WEBVIEW_MODULE settles at compile time whether there is a module to load; the private
 * display, its window manager and the module file are checked at run time. An unmet condition
 * yields a null factory and a reason to skip with, whereas a module that fails to load later, when
 * a window backend is requested, fails the test.
 */
#include "support/native_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/webview_module.h"

namespace testkit {

host::WindowBackendFactory native_windows(std::string* why_not) { return native_windows(why_not, {}); }

host::WindowBackendFactory native_windows(std::string* why_not, host::WebviewOptions options) {
  (void)options;
#ifndef SORVANE_WEBVIEW_MODULE
  *why_not = "this build has no native windows (WebKitGTK was not found)";
  return nullptr;
#else
  if (std::getenv("SORVANE_TEST_DISPLAY") == nullptr) {
    *why_not = "no private X display (run inside scripts/session-services.sh)";
    return nullptr;
  }
  if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) {
    *why_not = "the private display has no window manager";
    return nullptr;
  }
  const std::filesystem::path module = SORVANE_WEBVIEW_MODULE;
  if (!std::filesystem::exists(module)) {
    *why_not = module.string() + " was not built";
    return nullptr;
  }
  // Set after the caller's options arrive, so even a caller's sandbox = true ends up false.
  options.sandbox = false;
  return [module, options](const host::WindowHost& host) -> std::unique_ptr<host::WindowBackend> {
    std::string why;
    auto backend = host::load_webview_backend(module, host, options, &why);
    if (!backend) ADD_FAILURE() << "no native windows: " << why;
    return backend;
  };
#endif
}

bool native_windows_built(std::string* why_not) {
#ifndef SORVANE_WEBVIEW_MODULE
  *why_not = "this build has no native windows (WebKitGTK was not found)";
  return false;
#else
  if (!std::filesystem::exists(SORVANE_WEBVIEW_MODULE)) {
    *why_not = std::string(SORVANE_WEBVIEW_MODULE) + " was not built";
    return false;
  }
  return true;
#endif
}

}  // namespace testkit
