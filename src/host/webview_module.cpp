#include "host/webview_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "host/sandbox_probe.h"
#include <nlohmann/json.hpp>

namespace host {
namespace {

// The module's entries. The first runs on the loading thread while the core
// starts and prepares what may start before GTK does, given the sandbox
// check's answer (null when the sandbox is off); the second makes the
// backend on the main thread, starts GTK there, and then asks for that
// preparation (which waits for it); the third drops a preparation no backend
// took. What a preparation holds is the module's own business.
using PrepareEntry = void* (*)(const WebviewOptions*, const std::optional<std::string>* sandbox_refusal);
using BackendEntry = WindowBackend* (*)(const WindowHost*, const WebviewOptions*,
                                        const std::function<void*()>* prepared, std::string*);
using DiscardEntry = void (*)(void* prepared);

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The first GPU render node ("/dev/dri/renderD128"), what WebKit itself
// falls back to when EGL names none; empty when there is none.
std::string first_render_node() {
  std::error_code ec;
  std::string first;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && (first.empty() || e.path().string() < first)) first = e.path().string();
  }
  return first;
}

// Whether GTK will open a Wayland display: one is named, and GDK_BACKEND
// (unset: Wayland first) lets it.
bool opens_wayland() {
  if (!set("WAYLAND_DISPLAY")) return false;
  const char* backends = std::getenv("GDK_BACKEND");
  if (backends == nullptr || *backends == '\0') return true;
  const std::string list = backends;
  return list.find("wayland") != std::string::npos || list.find('*') != std::string::npos;
}

}  // namespace

// Loads the module on a thread of its own from construction, so its
// libraries load while the core starts, and then prepares it there.
class WebviewModule {
 public:
  WebviewModule(std::filesystem::path path, WebviewOptions options)
      : path_(std::move(path)), options_(std::move(options)), thread_([this] { load(); }) {}
  ~WebviewModule() {
    if (thread_.joinable()) thread_.join();
    if (prepared_) discard_(prepared_);
  }
  WebviewModule(const WebviewModule&) = delete;
  WebviewModule& operator=(const WebviewModule&) = delete;

  // Main thread: the backend, or nullptr with the reason. Waits for the
  // module to load; the backend waits for its preparation once GTK runs.
  std::unique_ptr<WindowBackend> make_backend(const WindowHost& host, std::string* why_not) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      loaded_cv_.wait(lock, [this] { return loaded_; });
    }
    if (!backend_) {
      if (thread_.joinable()) thread_.join();
      *why_not = why_not_;
      return nullptr;
    }
    const std::function<void*()> prepared = [this] {
      if (thread_.joinable()) thread_.join();
      return std::exchange(prepared_, nullptr);
    };
    return std::unique_ptr<WindowBackend>(backend_(&host, &options_, &prepared, why_not));
  }

 private:
  // The loading thread. dlopen may run off the main thread: it maps the
  // libraries and runs their constructors; GTK itself starts on the main
  // thread. (While dlopen runs, threads being created wait for it.) The
  // sandbox's check runs meanwhile: it needs none of the libraries, and the
  // backend waits for its answer before its first page.
  void load() {
    std::optional<SandboxProbe> probe;
    if (options_.sandbox) probe.emplace();
    void* prepare_from = open_module();
    {
      std::lock_guard<std::mutex> lock(mu_);
      loaded_ = true;
    }
    loaded_cv_.notify_all();
    std::optional<std::string> refusal;
    if (probe) refusal = probe->done();
    if (prepare_from) prepared_ = reinterpret_cast<PrepareEntry>(prepare_from)(&options_, probe ? &refusal : nullptr);
  }

  // The prepare entry, or nullptr with why_not_ set.
  void* open_module() {
    // Never closed: GTK and WebKit cannot be unloaded.
    void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      why_not_ = e ? e : ("cannot load " + path_.string());
      return nullptr;
    }
    void* prepare = ::dlsym(handle, "sorvane_webview_prepare");
    auto backend = reinterpret_cast<BackendEntry>(::dlsym(handle, "sorvane_webview_backend"));
    auto discard = reinterpret_cast<DiscardEntry>(::dlsym(handle, "sorvane_webview_discard"));
    if (!prepare || !backend || !discard) {
      why_not_ = path_.string() + " is not the web view module";
      return nullptr;
    }
    backend_ = backend;
    discard_ = discard;
    return prepare;
  }

  const std::filesystem::path path_;
  const WebviewOptions options_;
  std::mutex mu_;
  std::condition_variable loaded_cv_;
  bool loaded_ = false;  // guarded by mu_; the three below are set before it
  BackendEntry backend_ = nullptr;
  DiscardEntry discard_ = nullptr;
  std::string why_not_;
  void* prepared_ = nullptr;  // written by the loading thread, read once it is joined
  std::thread thread_;        // last: starts once everything it uses exists
};

std::filesystem::path webview_module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "sorvane-webview.so";
  return exe.parent_path() / "sorvane-webview.so";
}

std::unique_ptr<WindowBackend> load_webview_backend(const std::filesystem::path& module, const WindowHost& host,
                                                    const WebviewOptions& options, std::string* why_not) {
  WebviewModule loading(module, options);
  return loading.make_backend(host, why_not);
}

bool accessibility_bus_runs(const std::filesystem::path& proc) {
  if (set("AT_SPI_BUS_ADDRESS")) return true;
  DIR* dir = ::opendir(proc.c_str());
  if (dir == nullptr) return false;
  const uid_t me = ::getuid();
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string process = (proc / name).string();
    struct stat st {};
    if (::stat(process.c_str(), &st) != 0 || st.st_uid != me) continue;
    const int fd = ::open((process + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char comm[32] = {};
    const ssize_t n = ::read(fd, comm, sizeof comm - 1);
    ::close(fd);
    // The kernel keeps 15 characters of a program's name.
    if (n > 0 && std::string_view(comm, static_cast<size_t>(n)).starts_with("at-spi-bus-laun")) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void set_webview_environment() {
  // GTK's accessibility bridge (in this process) and WebKit's (in every web
  // process) look for the accessibility bus at start and warn on the terminal
  // where there is none. Without a bus nothing listens to them: they stay out
  // then (an empty bus address is WebKit's "none").
  if (!accessibility_bus_runs()) {
    ::setenv("NO_AT_BRIDGE", "1", 0);
    ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 0);
  }
  // The views draw without accelerated compositing (the backend's settings),
  // so WebKit's renderer for composited frames has nothing to do: unless the
  // user chose otherwise, it is not started (it would open a GL context of
  // its own in this process, with a thread per processor on a software
  // renderer).
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // Nor does this process need a GL driver, yet two things would load one:
  // GDK reading the display's GL visuals when it opens it (X11), and WebKit
  // asking EGL which GPU the web processes should allocate buffers on. Each
  // loads the whole driver (Mesa's links libLLVM: about 10 MiB private and
  // 40 MiB of library pages in this process; the web process loads its own
  // for its display). Told the GPU's render node, WebKit asks no one. On a
  // machine without one, "/dev/null" names no device, as EGL would have, on
  // X11; on a Wayland display the web process then has no way to hand this
  // one its frames, and every view shows opaque black: there WebKit finds
  // its device itself (and EGL's software driver loads after all).
  ::setenv("GDK_GL", "disable", 0);
  const std::string render_node = first_render_node();
  if (!render_node.empty()) {
    ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node.c_str(), 0);
  } else if (!opens_wayland()) {
    ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
  }
  // The pages' scripts compile only what runs hot. With JavaScriptCore's
  // usual thresholds the pages' start-up code is compiled too, which costs
  // the web process about 8 MiB with main and pill open; without the JIT at
  // all it costs 7 MiB less again, but long work crawls (the meeting notes'
  // PDF of a long meeting took ten times as long: 14 s against 1.4 s,
  // measured). Twenty times the usual warm-up keeps start-up code in the
  // interpreter while an export still compiles within its first second.
  ::setenv("JSC_thresholdForJITAfterWarmUp", "10000", 0);
  ::setenv("JSC_thresholdForJITSoon", "10000", 0);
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
  set_webview_environment();
  auto module = std::make_shared<WebviewModule>(webview_module_path(), std::move(options));
  return WindowBackendFactory([module](const WindowHost& host) -> std::unique_ptr<WindowBackend> {
    std::string why;
    auto backend = module->make_backend(host, &why);
    if (!backend) {
      common::log_err("Window", "native windows are not available (" + why +
                                    "); the windows' addresses are printed, or set SORVANE_BROWSER to open them in "
                                    "a browser");
    }
    return backend;
  });
}

}  // namespace host
