// The shell in-process as start-up assembles it: the configured windows, the
// managed state, the window-event, setup and run-event hooks, the extensions
// the hooks use (autostart, store) and the command dispatcher, over the
// simulated platform, with a temporary HOME. Its loop runs on a thread of its
// own, which is the main thread; pages connect over the real bridge.
//
//   ShellHarness shell({.settings = {{"showInDock", false}}});   // settings.json before start
//   shell.on_main([] { ... });                                    // runs on the main thread, waits
//   auto page = shell.page("main");
//   shell.sim().login_item().set_status(...);                     // this application's own desktop
//
// Every harness builds a fresh simulated desktop, and the areas' state is the
// App's own (shell::manage_area_states), so every harness starts from a fresh
// one; what is still process-wide in the host (store, windows, loop) is reset
// before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/native_auth.h"
#include "config/generated_context.h"
#include "config/permissions.h"
#include "host/app.h"
#include "host/extensions.h"
#include "host/main_loop.h"
#include "host/store.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "platform/sim/desktop_sim.h"
#include "shell/app_state.h"
#include "shell/area_states.h"
#include "shell/modules.h"
#include "menubar/menubar_state.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/setup.h"
#include "support/asset_table.h"
#include "support/eventually.h"
#include "support/page_client.h"
#include "support/scoped_env.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"

namespace shelltest {

using namespace std::chrono_literals;

struct HarnessOptions {
  // Written as "settings.json" before the application starts; null: no file.
  nlohmann::json settings = nullptr;
  bool run_setup = true;
  // Runs on the test's thread before the build, with the application's
  // simulated desktop (its controls) and HOME (files).
  std::function<void(const testkit::TempDir& home, platform::sim::SimDesktop& sim)> before_start = nullptr;
  // False when the start is expected to fail (the loop then ends by itself).
  bool expect_ready = true;
  // The areas' state objects as the App gets them (the full-screen
  // watcher's period, the update installer).
  shell::AreaStateOptions areas;
};

// The part both in-process harnesses share: a temporary HOME for the test's
// length, the application's loop on a thread of its own (the main thread),
// pages over the real bridge, and the process-wide host state reset after.
class InProcessShell {
 public:
  InProcessShell(const InProcessShell&) = delete;
  InProcessShell& operator=(const InProcessShell&) = delete;

  host::App& app() { return *app_; }
  // The application's simulated desktop, there from construction on.
  platform::sim::SimDesktop& sim() const { return *desktop_->sim(); }
  const std::shared_ptr<platform::Desktop>& desktop() const { return desktop_; }
  const testkit::TempDir& home() const { return home_; }
  std::filesystem::path data_dir() const {
    return home_.path() / "Library" / "Application Support" / "com.tenwick.sorvane";
  }

  // Runs `fn` on the main thread and waits for it (at most 5 s); work the
  // main thread had queued before runs first.
  void on_main(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    host::post_to_main([fn = std::move(fn), done] {
      fn();
      done->set_value();
    });
    if (fut.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the main thread did not answer");
  }
  // Waits until the main thread has run everything queued so far.
  void settle() {
    on_main([] {});
  }

  std::unique_ptr<testkit::PageClient> page(const std::string& label) {
    auto url = app_->page_url(label);
    if (!url) return nullptr;
    return testkit::PageClient::open(*url);
  }

  // Waits for the loop to end by itself (quit_app); the exit code, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!finished_.load()) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    loop_.join();
    return exit_code_;
  }

 protected:
  InProcessShell() {
    // As start-up does: App::run wakes its signal thread with SIGUSR2 when it
    // ends, which would end the test process if the signal were not blocked.
    host::block_termination_signals();
    host::store::reset_for_tests();
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
  }

  ~InProcessShell() {
    stop();
    app_.reset();
    host::store::reset_for_tests();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
  }

  // Builds the application from `builder` with `windows` and runs its loop;
  // `on_run_event` sees every run event after "ready". Throws when the build
  // fails, or when `expect_ready` and the loop is not ready within 10 s.
  void start(host::Builder& builder, std::vector<host::WindowDefinition> windows, bool expect_ready,
             std::function<void(host::App&, const host::RunEvent&)> on_run_event) {
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.windows = std::move(windows);
    sc.files = assets_.files();
    auto built = builder.build(sc);
    if (!built) throw std::runtime_error(built.error().message);
    app_ = std::move(built->app);
    auto ready = std::make_shared<std::promise<void>>();
    auto ready_fut = ready->get_future();
    loop_ = std::thread([this, ready, on_run_event = std::move(on_run_event)] {
      exit_code_ = app_->run([ready, &on_run_event](host::App& app, const host::RunEvent& e) {
        if (e.kind == host::RunEventKind::Ready) {
          ready->set_value();
          return;
        }
        if (on_run_event) on_run_event(app, e);
      });
      finished_.store(true);
    });
    if (expect_ready && ready_fut.wait_for(10s) != std::future_status::ready) {
      throw std::runtime_error("the shell did not start");
    }
  }

  // Ends the loop (when it has not ended by itself) and waits for it.
  void stop() {
    if (loop_.joinable()) {
      if (!finished_.load()) app_->exit(0);
      loop_.join();
    }
  }

 private:
  testkit::TempDir home_;
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::shared_ptr<platform::Desktop> desktop_ = testkit::sim_desktop();
  std::unique_ptr<host::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
  std::atomic<bool> finished_{false};
};

class ShellHarness : public InProcessShell {
 public:
  explicit ShellHarness(HarnessOptions options = {}) {
    if (!options.settings.is_null()) {
      testkit::write_file(data_dir() / "settings.json", options.settings.dump(2));
    }
    if (options.before_start) options.before_start(home(), sim());

    host::Builder builder;

    builder.desktop(desktop());
    auto auth = std::make_shared<account::NativeAuthState>(desktop()->keychain_handle(),
                                                           desktop()->url_opener_handle());
    builder.manage(std::make_shared<shell::AppState>(shell::modules()))
        .manage(std::make_shared<menubar::MenubarState>())
        .manage(auth)
        .manage(auth->gateway);
    shell::manage_area_states(builder, options.areas);
    builder.on_window_event(shell::handle_window_event);
    if (options.run_setup) builder.setup(shell::setup_app);
    builder.plugin(host::autostart_extension())
        .plugin(host::store_extension())
        .invoke_handler(shell::dispatch_command)
        .permission_check(config::permission_check(config::resolved_permissions()));
    start(builder, config::window_definitions(), options.expect_ready, shell::handle_run_event);
  }

  ~ShellHarness() { stop(); }
};

using testkit::eventually;

}  // namespace shelltest
