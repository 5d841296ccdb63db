#include "host/app.h"

#include <cxxabi.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <set>
#include <thread>

#include "common/log.h"
#include "host/bridge.h"
#include "host/browser_launcher.h"
#include "host/main_loop.h"
#include "host/records_backend.h"
#include "host/runtime.h"
#include "host/shell_extensions.h"
#include "host/store.h"
#include "host/test_control.h"
#include "platform/reported_screens.h"
#include "platform/sim/desktop_sim.h"
#include "host/dev_log.h"

namespace host {
namespace {

std::atomic<App*> CURRENT_APP{nullptr};

std::string readable_type_name(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : mangled;
  std::free(d);
  auto colon = out.rfind("::");
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

}  // namespace

void Extension::handle(App&, const Invocation& call, const std::string&, Responder reply) {
  reply.error("command " + call.command + " not found");
}

struct Builder::Parts {
  // Written at build and by App::add_extension, both on the main thread, under
  // extensions_mu; the main thread reads without it, other threads under it.
  mutable std::mutex extensions_mu;
  std::vector<std::shared_ptr<Extension>> extensions;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::string> registrations;
  AppWindowEventHook window_hook;
  SetupHook setup;
  CommandHandler commands;
  OffMainCheck off_main;
  PermissionCheck permission;
  WindowBackendFactory window_backend;
  std::shared_ptr<platform::Desktop> desktop;
};

struct App::Impl {
  ShellConfig config;
  std::shared_ptr<Builder::Parts> parts;
  std::unique_ptr<Bridge> bridge;
  RunEventHook run_hook;

  // The windows' backend, made when the loop starts and used on the main
  // thread only. Window changes queue here and one main-thread task hands
  // them on, in order, each window's record once per task.
  std::unique_ptr<WindowBackend> windows;
  std::string windows_name;          // guarded by windows_mu
  std::mutex windows_mu;             // guards changes, pending, flush_queued, windows_name
  std::vector<std::pair<std::string, WindowChange>> changes;
  std::set<std::string> pending;     // labels with a change queued since their last destruction
  bool flush_queued = false;
  std::set<std::string> opened;      // main thread: windows the backend has opened

  std::mutex listeners_mu;  // guards listeners and next_listener
  std::map<std::string, std::map<ListenerId, EventHandler>> listeners;
  ListenerId next_listener = 1;

  // Events raised by pages, on their way to the core's listeners in the order
  // they arrived; one runtime task at a time drains the queue.
  std::mutex page_events_mu;  // guards page_events and page_events_draining
  std::deque<std::pair<std::string, std::shared_ptr<nlohmann::json>>> page_events;
  bool page_events_draining = false;

  std::atomic<bool> exiting{false};
  std::thread signal_thread;
};

namespace {

// The "#..." part of the window's page, or nothing.
std::string page_fragment(const std::string& label) {
  auto window = get_window(label);
  auto snap = window ? window->snapshot() : common::Result<WindowSnapshot>(common::Error::code_only("gone"));
  if (!snap) return {};
  const auto hash = snap->definition.url.find('#');
  return hash == std::string::npos ? std::string() : snap->definition.url.substr(hash);
}

// The core's listeners of `event` at this moment, copied so they run without the lock.
std::vector<EventHandler> listeners_of(App::Impl& im, const std::string& event) {
  std::vector<EventHandler> handlers;
  std::lock_guard<std::mutex> lock(im.listeners_mu);
  auto it = im.listeners.find(event);
  if (it != im.listeners.end()) {
    for (auto& [id, h] : it->second) handlers.push_back(h);
  }
  return handlers;
}

// A payload as pages receive it. Text from outside may hold invalid UTF-8; it
// is replaced, never a reason to drop the event.
template <typename Json>
std::string event_text(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Builder::Builder() : parts_(std::make_shared<Parts>()) {
  // The shell's own extensions come first: every application has them.
  for (auto& ext : core_extensions()) parts_->extensions.push_back(ext);
}

Builder& Builder::plugin(std::shared_ptr<Extension> ext) {
  parts_->registrations.push_back("plugin:" + ext->name());
  std::lock_guard<std::mutex> lock(parts_->extensions_mu);
  parts_->extensions.push_back(std::move(ext));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, const char* name, std::shared_ptr<void> state) {
  const std::string readable = readable_type_name(name);
  if (parts_->states.count(type)) {
    parts_->registrations.push_back("state-refused:" + readable);
    return *this;
  }
  parts_->states.emplace(type, std::move(state));
  parts_->registrations.push_back("state:" + readable);
  return *this;
}

Builder& Builder::on_window_event(AppWindowEventHook hook) {
  parts_->window_hook = std::move(hook);
  parts_->registrations.push_back("hook:window-event");
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  parts_->registrations.push_back("hook:setup");
  return *this;
}

Builder& Builder::off_main_check(OffMainCheck check) {
  parts_->off_main = std::move(check);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->commands = std::move(handler);
  parts_->registrations.push_back("invoke-handler");
  return *this;
}

Builder& Builder::permission_check(PermissionCheck check) {
  parts_->permission = std::move(check);
  return *this;
}

Builder& Builder::window_backend(WindowBackendFactory factory) {
  parts_->window_backend = std::move(factory);
  return *this;
}

Builder& Builder::desktop(std::shared_ptr<platform::Desktop> desktop) {
  parts_->desktop = std::move(desktop);
  return *this;
}

std::shared_ptr<platform::Desktop> Builder::desktop() const { return parts_->desktop; }

const std::vector<std::string>& Builder::registrations() const { return parts_->registrations; }

namespace {

void route_invocation(App& app, Builder::Parts& parts, Invocation inv, Responder reply) {
  const std::string& cmd = inv.command;
  if (cmd.rfind("plugin:", 0) == 0) {
    // Every "plugin:" key is tested first, malformed ones too: a page learns
    // nothing from a refusal but that it was refused.
    if (parts.permission) {
      if (auto refusal = parts.permission(inv)) {
        reply.error(*refusal);
        return;
      }
    }
    auto bar = cmd.find('|');
    if (bar == std::string::npos) {
      reply.error("command " + cmd + " not found");
      return;
    }
    std::string ext_name = cmd.substr(7, bar - 7);
    std::string sub = cmd.substr(bar + 1);
    for (auto& ext : parts.extensions) {
      if (ext->name() == ext_name) {
        ext->handle(app, inv, sub, std::move(reply));
        return;
      }
    }
    reply.error("plugin " + ext_name + " not found");
    return;
  }
  if (!parts.commands) {
    reply.error("command " + cmd + " not found");
    return;
  }
  parts.commands(app, std::move(inv), std::move(reply));
}

// Hands the page events queued so far to the core's listeners, oldest first,
// then ends; the next event queued starts a new drain. A listener that throws
// is reported and the others still run.
void drain_page_events(App::Impl& im) {
  for (;;) {
    std::pair<std::string, std::shared_ptr<nlohmann::json>> next;
    {
      std::lock_guard<std::mutex> lock(im.page_events_mu);
      if (im.page_events.empty()) {
        im.page_events_draining = false;
        return;
      }
      next = std::move(im.page_events.front());
      im.page_events.pop_front();
    }
    for (auto& h : listeners_of(im, next.first)) {
      try {
        h(*next.second);
      } catch (const std::exception& e) {
        common::log_err("Host", "listener of \"" + next.first + "\" failed: " + e.what());
      } catch (...) {
        common::log_err("Host", "listener of \"" + next.first + "\" failed");
      }
    }
  }
}

// Hands the queued window changes to the backend, oldest first. Main thread.
void flush_window_changes(App::Impl& im) {
  std::vector<std::pair<std::string, WindowChange>> changes;
  {
    std::lock_guard<std::mutex> lock(im.windows_mu);
    changes.swap(im.changes);
    im.pending.clear();
    im.flush_queued = false;
  }
  if (!im.windows) return;
  for (const auto& [label, change] : changes) {
    if (change == WindowChange::Destroyed) {
      if (im.opened.erase(label)) im.windows->close(label);
      continue;
    }
    auto window = get_window(label);
    auto snap = window ? window->snapshot() : common::Result<WindowSnapshot>(common::Error::code_only("gone"));
    if (!snap) continue;  // destroyed since: its own entry follows
    if (im.opened.insert(label).second) {
      im.windows->open(*snap);
    } else {
      im.windows->update(*snap);
    }
  }
}

void queue_window_change(App::Impl& im, const std::string& label, WindowChange change) {
  {
    std::lock_guard<std::mutex> lock(im.windows_mu);
    if (change == WindowChange::Destroyed) {
      im.pending.erase(label);
      im.changes.emplace_back(label, change);
    } else if (im.pending.insert(label).second) {
      im.changes.emplace_back(label, WindowChange::Changed);
    }
    if (im.flush_queued) return;
    im.flush_queued = true;
  }
  post_to_main([&im] { flush_window_changes(im); });
}

}  // namespace

common::Result<Built> Builder::build(ShellConfig config) {
  if (!parts_->desktop) return common::Error("no_desktop", "the application needs its desktop facilities");
  auto impl = std::make_unique<App::Impl>();
  impl->config = std::move(config);
  impl->parts = parts_;
  auto app = std::make_unique<App>(std::move(impl));
  App::Impl& im = *app->impl_;

  for (auto& ext : parts_->extensions) {
    auto started = ext->start(*app);
    if (!started) return started.take_error();
    if (*started == ExtensionStart::HandedOver) return Built{nullptr, true};
  }

  App* raw = app.get();
  std::weak_ptr<Builder::Parts> weak_parts = parts_;
  BridgeOptions bo;
  if (const char* port = std::getenv("SORVANE_HOST_PORT")) bo.port = static_cast<uint16_t>(std::atoi(port));
  bo.files = im.config.files;
  if (auto token = test_control_token()) bo.test_control_token = std::move(*token);
  bo.on_invoke = [raw, weak_parts](Invocation inv, Responder reply) {
    post_to_main([raw, weak_parts, inv = std::move(inv), reply = std::move(reply)]() mutable {
      auto parts = weak_parts.lock();
      if (!parts) return;
      route_invocation(*raw, *parts, std::move(inv), std::move(reply));
    });
  };
  if (parts_->off_main) {
    bo.route_here = [raw, weak_parts](const Invocation& inv) {
      auto parts = weak_parts.lock();
      return parts && parts->commands && inv.command.rfind("plugin:", 0) != 0 && parts->off_main(*raw, inv);
    };
    bo.on_invoke_here = [raw, weak_parts](Invocation inv, Responder reply) {
      if (auto parts = weak_parts.lock()) parts->commands(*raw, std::move(inv), std::move(reply));
    };
  }
  bo.on_emit = [raw](const std::string& source, const std::string& event, nlohmann::json payload,
                     std::optional<std::string> target) {
    if (raw->impl_->bridge) raw->impl_->bridge->send_event(target, event, event_text(payload), source);
    if (target) return;
    // One queue for every page, so the core applies two quick changes in the
    // order the pages made them (a later hotkey must win over an earlier one).
    App::Impl& im = *raw->impl_;
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(im.page_events_mu);
      im.page_events.emplace_back(event, std::make_shared<nlohmann::json>(std::move(payload)));
      if (!im.page_events_draining) start = im.page_events_draining = true;
    }
    if (!start) return;
    runtime::spawn([raw] { drain_page_events(*raw->impl_); });
  };
  bo.on_test_control = [raw](const std::string& method, const std::string& path, const std::string& body,
                             std::function<void(TestControlReply)> done) {
    post_to_main([raw, method, path, body, done = std::move(done)] {
      done(handle_test_control(*raw, method, path, body));
    });
  };
  bo.local_file_root = im.config.local_file_root;
  if (auto allowed = im.config.local_file_allowed) {
    bo.local_file_allowed = [raw, allowed](const std::filesystem::path& relative) { return allowed(*raw, relative); };
  }
  bo.page_sources = im.config.page_sources;
  auto bridge = Bridge::start(std::move(bo));
  if (!bridge) return bridge.take_error();
  im.bridge = std::move(*bridge);

  set_window_screens(parts_->desktop->screens_handle());
  set_window_observer([raw](const std::string& label, WindowChange change) {
    auto& b = *raw->impl_->bridge;
    switch (change) {
      case WindowChange::Created:
        b.add_window(label);
        break;
      case WindowChange::Shown: {
        auto url = b.page_url(label);
        if (!url) break;
        // A page address with a fragment ("index.html#microphone") keeps it:
        // the page reads what it shows from there. The printed address is
        // spent by whoever uses it first; the windows get their own.
        common::log_out("Host", "window \"" + label + "\" at " + *url + page_fragment(label));
        break;
      }
      case WindowChange::Hidden:
      case WindowChange::Changed:
        break;
      case WindowChange::Destroyed:
        b.remove_window(label);
        break;
    }
    queue_window_change(*raw->impl_, label, change);
  });
  auto hook = parts_->window_hook;
  set_window_event_hook([raw, hook](const Window& w, const WindowEvent& e, CloseRequest* req) {
    if (hook) hook(*raw, w, e, req);
  });
  return Built{std::move(app), false};
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  if (impl_->bridge) impl_->bridge->stop();
  App* self = this;
  CURRENT_APP.compare_exchange_strong(self, nullptr);
}

const ShellConfig& App::config() const { return impl_->config; }

common::Status App::add_extension(std::shared_ptr<Extension> ext) {
  if (!on_main_thread()) return common::Error("not_main_thread", "extensions are added on the main thread");
  auto& parts = *impl_->parts;
  const std::string name = ext->name();
  if (extension(name)) return common::Error("extension_exists", "the extension " + name + " is already registered");
  auto started = ext->start(*this);
  if (!started) {
    return common::Error("extension_start_failed",
                         "the extension " + name + " could not start: " + started.error().message);
  }
  {
    std::lock_guard<std::mutex> lock(parts.extensions_mu);
    parts.extensions.push_back(std::move(ext));
  }
  parts.registrations.push_back("plugin:" + name);
  return common::ok_status();
}

std::shared_ptr<Extension> App::extension(const std::string& name) const {
  auto& parts = *impl_->parts;
  std::lock_guard<std::mutex> lock(parts.extensions_mu);
  for (const auto& ext : parts.extensions) {
    if (ext->name() == name) return ext;
  }
  return nullptr;
}

platform::Desktop& App::desktop() const { return *impl_->parts->desktop; }

std::shared_ptr<platform::Desktop> App::desktop_handle() const { return impl_->parts->desktop; }

std::shared_ptr<void> App::state_any(std::type_index type) const {
  auto it = impl_->parts->states.find(type);
  return it == impl_->parts->states.end() ? nullptr : it->second;
}

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  auto handlers = listeners_of(*impl_, event);
  if (!handlers.empty()) {
    const nlohmann::json plain = payload;
    for (auto& h : handlers) h(plain);
  }
  if (impl_->bridge) impl_->bridge->send_event(std::nullopt, event, event_text(payload), "core");
}

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
  if (impl_->bridge) impl_->bridge->send_event(label, event, event_text(payload), "core");
}

ListenerId App::listen(const std::string& event, EventHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->listeners_mu);
  ListenerId id = impl_->next_listener++;
  impl_->listeners[event][id] = std::move(handler);
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard<std::mutex> lock(impl_->listeners_mu);
  for (auto& [event, m] : impl_->listeners) m.erase(id);
}

std::optional<std::string> App::page_address(const std::string& label) const {
  auto url = page_url(label);
  if (url) *url += page_fragment(label);
  return url;
}

std::optional<std::string> App::page_key(const std::string& label) {
  return impl_->bridge ? impl_->bridge->page_key(label) : std::nullopt;
}

std::optional<std::string> App::page_url(const std::string& label) const {
  return impl_->bridge ? impl_->bridge->page_url(label) : std::nullopt;
}

size_t App::pages_listening(const std::string& label, const std::string& event) const {
  return impl_->bridge ? impl_->bridge->listening_pages(label, event) : 0;
}

std::string App::window_backend_name() const {
  std::lock_guard<std::mutex> lock(impl_->windows_mu);
  return impl_->windows_name;
}

uint16_t App::bridge_port() const { return impl_->bridge ? impl_->bridge->port() : 0; }

void App::deliver_run_event(RunEvent event) {
  post_to_main([this, event] {
    if (impl_->run_hook) impl_->run_hook(*this, event);
  });
}

void App::exit(int code) {
  if (impl_->exiting.exchange(true)) return;
  post_to_main([this, code] {
    // The exit request is never refused; the exit itself follows at once.
    if (impl_->run_hook) impl_->run_hook(*this, RunEvent{RunEventKind::ExitRequested, code});
    if (impl_->run_hook) impl_->run_hook(*this, RunEvent{RunEventKind::Exit, code});
    stop_main_loop(code);
  });
}

int App::run(RunEventHook hook) {
  impl_->run_hook = std::move(hook);
  CURRENT_APP.store(this);
  host::set_dev_log_sink([this](const std::string& line) { emit("dev-log", line); });

  // SIGINT and SIGTERM were blocked in every thread at start-up; one thread
  // takes them and asks for a normal exit. The thread is created with the
  // signals blocked (it inherits our mask), so the SIGUSR2 that ends it can
  // never arrive before it waits for it.
  {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);  // our own wake-up at the end of run()
    pthread_sigmask(SIG_BLOCK, &set, &old);
    impl_->signal_thread = std::thread([this, set] {
      int sig = 0;
      if (sigwait(&set, &sig) == 0 && sig != SIGUSR2) exit(0);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  start_window_backend();
  post_to_main([this] {
    for (const auto& def : impl_->config.windows) {
      if (!def.create) continue;
      auto st = create_window(def);
      if (!st) {
        common::write_err_line("Failed to setup app: " + st.error().message);
        stop_main_loop(101);
        return;
      }
    }
    if (impl_->parts->setup) {
      auto st = impl_->parts->setup(*this);
      if (!st) {
        common::write_err_line("Failed to setup app: " + st.error().message);
        stop_main_loop(101);
        return;
      }
    }
    if (impl_->run_hook) impl_->run_hook(*this, RunEvent{RunEventKind::Ready, 0});
  });

  int code = run_main_loop();

  host::set_dev_log_sink(nullptr);
  if (impl_->bridge) impl_->bridge->stop();
  set_main_loop_driver(nullptr);
  if (impl_->windows) {
    impl_->windows->shut_down();
    impl_->windows.reset();
  }
  pthread_kill(impl_->signal_thread.native_handle(), SIGUSR2);
  impl_->signal_thread.join();
  // Values set without a save reach the disk now rather than being lost with
  // the runtime's timers.
  store::flush_all();
  runtime::shutdown();
  return code;
}

void App::start_window_backend() {
  App::Impl& im = *impl_;
  WindowHost host;
  host.page_address = [this](const std::string& label) { return page_url(label); };
  host.page_key = [this](const std::string& label) { return page_key(label); };
  host.user_close = [](const std::string& label) { user_close(label); };
  host.user_focus = [](const std::string& label) { user_focus(label); };
  host.user_blur = [](const std::string& label) { user_blur(label); };
  host.user_moved = [](const std::string& label, Point p, Size s) { user_moved(label, p, s); };
  host.log = [](const std::string& line, bool error) {
    if (error) {
      common::log_err("Window", line);
    } else {
      common::log_out("Window", line);
    }
  };
  host.debug = [](const std::string& line) { trace(TraceLevel::Debug, "Window", line); };
  host.screens = [this](std::vector<platform::Screen> screens) {
    if (auto* reported = dynamic_cast<platform::ReportedScreens*>(&desktop().screens())) {
      reported->report(std::move(screens));
    }
  };
  std::unique_ptr<WindowBackend> backend;
  if (im.parts->window_backend) backend = im.parts->window_backend(host);
  if (!backend) {
    backend = records_backend(host, BrowserLauncher::from_environment(), [this](const std::string& label) {
      emit_to(label, WINDOW_RELOAD_EVENT, nullptr);
    });
  }
  set_main_loop_driver(backend->main_loop());
  std::lock_guard<std::mutex> lock(im.windows_mu);
  im.windows_name = backend->name();
  im.windows = std::move(backend);
}

nlohmann::json App::state_dump() const {
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& label : window_labels()) {
    auto w = get_window(label);
    if (!w) continue;
    auto snap = w->snapshot();
    if (!snap) continue;
    auto j = window_snapshot_json(*snap);
    // The address without a launch token (with the page's fragment): a look
    // at the state must not mint tokens, whose bounded list would then lose
    // the ones the windows are loading.
    auto url = impl_->bridge ? impl_->bridge->clean_page_url(label) : std::nullopt;
    if (url) *url += page_fragment(label);
    j["url"] = url ? nlohmann::json(*url) : nlohmann::json(nullptr);
    j["pages"] = impl_->bridge ? impl_->bridge->connection_count(label) : 0;
    j["pagesOpened"] = impl_->bridge ? impl_->bridge->connections_opened(label) : 0;
    windows.push_back(std::move(j));
  }
  return {
      {"app",
       {{"productName", impl_->config.product_name},
        {"version", impl_->config.version},
        {"identifier", impl_->config.identifier},
        {"port", bridge_port()},
        {"windowBackend", window_backend_name()}}},
      {"registrations", impl_->parts->registrations},
      {"windows", windows},
      {"menu", standard_menu_json()},
      {"platform", desktop().sim() ? desktop().sim()->dump() : nlohmann::json::object()},
  };
}

App* current_app() { return CURRENT_APP.load(); }

void block_termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace host
