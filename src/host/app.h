// The application shell: the builder that start-up fills with extensions,
// managed state and hooks, and the running application those become.
//
//   host::Builder builder;
//   builder.plugin(single_instance_extension(...))   // extensions, in order
//          .manage(std::make_shared<Areas>())
//          .on_window_event(handle_window_event)
//          .setup(setup_app)
//          .invoke_handler(dispatch_command);
//   auto built = builder.build(shell_config);        // binds the bridge
//   return built->app->run(handle_run_event);         // the event loop; returns the exit code
//
// The App lives until the process ends. Its functions may be called from any
// thread unless noted; hooks run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "host/assets.h"
#include "host/ipc.h"
#include "host/window.h"
#include "host/window_backend.h"
#include "platform/desktop.h"

namespace host {

class App;

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;  // for ExitRequested and Exit
};

// What start-up hands the shell from the generated configuration.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;  // created in this order when the loop is ready
  EmbeddedFiles files;
  // Pages may read files below this folder by path (nothing: no folder),
  // those that local_file_allowed admits by their path below the folder
  // (links resolved) when it is set. It is asked on the bridge's thread for
  // each request, with the App, so it can follow who is signed in.
  std::function<std::optional<std::filesystem::path>()> local_file_root;
  std::function<bool(App& app, const std::filesystem::path& relative)> local_file_allowed;
  // Sources the page of a window (by label) may reach besides its own origin.
  std::map<std::string, PageSources> page_sources;
};

// What an extension's start answers.
enum class ExtensionStart {
  Continue,
  HandedOver,  // another instance runs and was told; this process ends with 0
};

// An extension of the shell. Its page commands are "plugin:<name>|<command>".
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string name() const = 0;
  // Called in registration order while the application is built, on the main
  // thread. A failure fails the build.
  virtual common::Result<ExtensionStart> start(App& app) { return ExtensionStart::Continue; }
  // Handles "plugin:<name>|<command>" on the main thread; answers once.
  virtual void handle(App& app, const Invocation& call, const std::string& command, Responder reply);
};

// The program's own commands: called on the main thread for every invocation
// that is not an extension command; answers once.
using CommandHandler = std::function<void(App&, Invocation, Responder)>;
// Whether a call of the program's own commands needs nothing of the main
// thread to start: the bridge's thread then hands it to the CommandHandler
// itself, at once (asked there, for every call that is not an extension
// command).
using OffMainCheck = std::function<bool(App&, const Invocation&)>;
// Decides whether the calling window may use an extension command; nothing
// means allowed, otherwise the refusal text.
using PermissionCheck = std::function<std::optional<std::string>(const Invocation&)>;
using SetupHook = std::function<common::Status(App&)>;
using RunEventHook = std::function<void(App&, const RunEvent&)>;
using AppWindowEventHook = std::function<void(App&, const Window&, const WindowEvent&, CloseRequest*)>;
// A page or the core raised an event: (event name, payload, source label or "core").
using EventHandler = std::function<void(const nlohmann::json& payload)>;
using ListenerId = uint64_t;
// Makes the backend of the application's windows, on the thread that runs
// the loop, just before it runs; nullptr: the records-only backend.
using WindowBackendFactory = std::function<std::unique_ptr<WindowBackend>(const WindowHost&)>;

struct Built;

class Builder {
 public:
  Builder();
  Builder& plugin(std::shared_ptr<Extension> ext);
  // Registers managed state of type T; a second registration of the same type
  // is refused (the first stays) and recorded as refused.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(std::type_index(typeid(T)), typeid(T).name(), std::move(state));
  }
  Builder& on_window_event(AppWindowEventHook hook);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Without it every call goes through the main thread.
  Builder& off_main_check(OffMainCheck check);
  Builder& permission_check(PermissionCheck check);
  // Native windows: without a factory (or when it makes none) the windows are
  // records only, opened in SORVANE_BROWSER when that is set.
  Builder& window_backend(WindowBackendFactory factory);
  // The desktop facilities the application uses (required: build fails
  // without one). Recorded as "desktop".
  Builder& desktop(std::shared_ptr<platform::Desktop> desktop);
  // The desktop given so far, or nullptr: areas build their state on it
  // before the build.
  std::shared_ptr<platform::Desktop> desktop() const;

  // Starts the extensions in order and binds the bridge. A second instance
  // comes back with `handed_over` and no App.
  common::Result<Built> build(ShellConfig config);

  // The order things were registered in ("plugin:single-instance", "state:Areas", ...).
  const std::vector<std::string>& registrations() const;

  struct Parts;  // what was registered; defined in app.cpp

 private:
  Builder& manage_any(std::type_index type, const char* name, std::shared_ptr<void> state);
  std::shared_ptr<Parts> parts_;
};

struct Built {
  std::unique_ptr<App> app;
  bool handed_over = false;
};

class App {
 public:
  ~App();

  // --- configuration ---
  const ShellConfig& config() const;

  // --- extensions ---
  // Adds an extension to the running application, after the build (the setup
  // hook adds the global shortcuts this way). Starts it as the build would; a
  // start that fails, or a name already registered, leaves it out with that
  // error ("extension_start_failed" carries the start's message). Main thread
  // only ("not_main_thread" elsewhere). Recorded as "plugin:<name>" after the
  // registrations of start-up.
  common::Status add_extension(std::shared_ptr<Extension> ext);
  // The registered extension of that name, or nullptr. Any thread.
  std::shared_ptr<Extension> extension(const std::string& name) const;

  // --- desktop facilities ---
  // The bundle start-up chose; lives as long as the App. Any thread.
  platform::Desktop& desktop() const;
  std::shared_ptr<platform::Desktop> desktop_handle() const;

  // --- managed state ---
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // --- events ---
  // To the core's listeners (on the calling thread) and every window's pages.
  // Pages receive the payload's members in the order it holds them: build an
  // nlohmann::ordered_json where that order matters (a plain nlohmann::json
  // converts, with its members sorted by name).
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
  // To one window's pages only, in the same way.
  void emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload);
  // The core's listeners. Events raised by pages reach them on a runtime
  // worker, one event at a time in the order the pages raised them.
  ListenerId listen(const std::string& event, EventHandler handler);
  void unlisten(ListenerId id);

  // --- windows ---
  std::optional<std::string> page_url(const std::string& label) const;
  // How many pages of the window are connected and listen to `event` (0
  // without a bridge or once it stopped). Any thread but the bridge's.
  size_t pages_listening(const std::string& label, const std::string& event) const;
  // page_url with the "#..." of the window's page ("index.html#microphone"),
  // which the page reads what it shows from: the address a person or a test opens.
  std::optional<std::string> page_address(const std::string& label) const;
  // The window's page key (host/bridge_auth.h), made on the first call; from
  // then on the window's bridge socket needs it. Nothing for an unknown window.
  std::optional<std::string> page_key(const std::string& label);
  // The name of the backend that shows the windows ("records", "browser",
  // "webkitgtk"); empty before the loop runs.
  std::string window_backend_name() const;

  // --- life ---
  // Runs the event loop on the calling thread (it becomes the main thread)
  // until the application exits; answers the exit code.
  int run(RunEventHook hook);
  // Asks the application to exit with `code`: the run-event hook sees the
  // exit request, then the exit; then the loop ends. Any thread; repeated
  // calls while exiting are ignored.
  void exit(int code);
  // Delivers a run event as the system would (a click on the Dock icon).
  void deliver_run_event(RunEvent event);

  // The bridge's port (0 before it is bound).
  uint16_t bridge_port() const;

  // Test control: handled on the main thread.
  nlohmann::json state_dump() const;

  // Internal; use Builder::build.
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);

 private:
  friend class Builder;
  void start_window_backend();
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::unique_ptr<Impl> impl_;
};

// The running application, or nullptr before it is built (and in tests that
// build none). Deep code that needs to emit goes through this.
App* current_app();

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later (App::run takes them on a thread of its own) and ignores SIGPIPE.
// Call first thing in start-up, before any thread exists.
void block_termination_signals();

}  // namespace host
