#include "host/webview_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "common/log.h"
#include <nlohmann/json.hpp>

namespace host {
namespace {

using Entry = WindowBackend* (*)(const WindowHost*, const WebviewOptions*, std::string*);

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

std::filesystem::path webview_module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "sorvane-webview.so";
  return exe.parent_path() / "sorvane-webview.so";
}

std::unique_ptr<WindowBackend> load_webview_backend(const std::filesystem::path& module, const WindowHost& host,
                                                    const WebviewOptions& options, std::string* why_not) {
  // Never closed: GTK and WebKit cannot be unloaded.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    *why_not = e ? e : ("cannot load " + module.string());
    return nullptr;
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "sorvane_webview_backend"));
  if (!entry) {
    *why_not = module.string() + " is not the web view module";
    return nullptr;
  }
  return std::unique_ptr<WindowBackend>(entry(&host, &options, why_not));
}

std::optional<WindowBackendFactory> native_windows(bool test_run) {
  if (set("SORVANE_BROWSER")) return std::nullopt;
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return std::nullopt;
  WebviewOptions options;
  if (test_run) {
    const char* wanted = std::getenv("SORVANE_TEST_NATIVE_WINDOWS");
    if (wanted == nullptr || std::string(wanted) != "1") return std::nullopt;
    const char* sandbox = std::getenv("SORVANE_TEST_WEBVIEW_SANDBOX");
    if (sandbox != nullptr && std::string(sandbox) == "0") options.sandbox = false;
    // Pictures of the windows that hold still: a style sheet for every page,
    // and scripts for some windows' pages ({"label": "source"}).
    if (const char* style = std::getenv("SORVANE_TEST_PAGE_STYLE")) options.page_style = style;
    if (const char* scripts = std::getenv("SORVANE_TEST_PAGE_SCRIPTS")) {
      auto parsed = nlohmann::json::parse(scripts, nullptr, false);
      if (parsed.is_object()) {
        for (const auto& [label, source] : parsed.items()) {
          if (source.is_string()) options.page_scripts[label] = source.get<std::string>();
        }
      }
    }
  }
  return WindowBackendFactory([options](const WindowHost& host) -> std::unique_ptr<WindowBackend> {
    std::string why;
    auto backend = load_webview_backend(webview_module_path(), host, options, &why);
    if (!backend) {
      common::log_err("Window", "native windows are not available (" + why +
                                    "); the windows' addresses are printed, or set SORVANE_BROWSER to open them in "
                                    "a browser");
    }
    return backend;
  });
}

}  // namespace host
