// An application built in-process by a test: a temporary HOME, a fresh
// simulated desktop, the App's loop on a thread of its own (the main thread),
// pages over the real bridge, and the process-wide host state (store,
// windows, loop) reset before and after. Subclasses fill a builder and call
// start():
//
//   class StoreApp : public testkit::InProcessShell {
//    public:
//     StoreApp() {
//       host::Builder builder;
//       builder.desktop(desktop()).plugin(host::store_extension());
//       start(builder, {main_window}, /*expect_ready=*/true, nullptr);
//     }
//   };
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/store.h"
#include "host/window.h"
#include "platform/desktop.h"
#include "platform/sim/desktop_sim.h"
#include "support/asset_table.h"
#include "support/page_client.h"
#include "support/scoped_env.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"
#include "support/ui_thread.h"

namespace testkit {

// An application in-process: a temporary HOME for the test's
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
  const TempDir& home() const { return home_; }
  std::filesystem::path data_dir() const { return data_dir_in(home_.path()); }

  // Runs `fn` on the main thread and waits for it (at most 5 s); work the
  // main thread had queued before runs first.
  void on_main(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    host::post_to_main([fn = std::move(fn), done] {
      fn();
      done->set_value();
    });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) throw std::runtime_error("the main thread did not answer");
  }
  // Waits until the main thread has run everything queued so far.
  void settle() {
    on_main([] {});
  }

  std::unique_ptr<PageClient> page(const std::string& label) {
    auto url = app_->page_url(label);
    if (!url) return nullptr;
    return PageClient::open(*url);
  }

  // Waits for the loop to end by itself (quit_app); the exit code, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!finished_.load()) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    let_loop_go();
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

  // Replaces the fresh simulated desktop before start(): one with real
  // backends for some facilities and a simulation (sim()) behind the rest.
  void use_desktop(std::shared_ptr<platform::Desktop> desktop) {
    if (!desktop || desktop->sim() == nullptr) throw std::logic_error("the desktop has no simulation behind it");
    desktop_ = std::move(desktop);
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
    auto loop = [this, ready, on_run_event = std::move(on_run_event)] {
      exit_code_ = app_->run([ready, &on_run_event](host::App& app, const host::RunEvent& e) {
        if (e.kind == host::RunEventKind::Ready) {
          ready->set_value();
          return;
        }
        if (on_run_event) on_run_event(app, e);
      });
      finished_.store(true);
    };
    if (ui_thread_) {
      ui_loop_ = run_on_ui_thread(std::move(loop));
    } else {
      loop_ = std::thread(std::move(loop));
    }
    if (expect_ready && ready_fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("the shell did not start");
    }
  }

  // Runs the loop on the process's UI thread (support/ui_thread.h) instead of
  // a thread of its own: for native windows, which WebKit ties to the first
  // thread that ran them. Before start().
  void run_loop_on_ui_thread() { ui_thread_ = true; }

  // Ends the loop (when it has not ended by itself) and waits for it.
  void stop() {
    if (loop_.joinable() || ui_loop_.valid()) {
      if (!finished_.load()) app_->exit(0);
      // Bounded: a loop that never ends says so instead of holding the test
      // until the runner's own timeout.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!finished_.load()) {
        if (std::chrono::steady_clock::now() > until) {
          std::fprintf(stderr, "the shell's loop did not end within 60 s of its exit\n");
          std::fflush(stdout);
          std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      let_loop_go();
    }
  }

  // Joins the ended loop's thread, or waits for its job on the UI thread.
  void let_loop_go() {
    if (loop_.joinable()) loop_.join();
    if (ui_loop_.valid()) ui_loop_.get();
  }

 private:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.str()};
  // A page that a real browser or web view may load: it connects to the
  // core as a window's page does, and nothing more. The recorder's paints
  // what its own page paints at the least, an opaque card with rounded
  // corners filling the window: a window cut to its page's paint shows and
  // takes clicks there.
  AssetTable assets_{{{"/index.html", "<div id=root></div><script src=\"/connect.js\"></script>"},
                      {"/connect.js",
                       "const label = new URLSearchParams(location.search).get('label');\n"
                       "if (label) window.bridge = new WebSocket(`ws://${location.host}/bridge?label=${label}`);\n"
                       "if (label === 'recorder') document.getElementById('root').style.cssText =\n"
                       "  'position: fixed; inset: 0; border-radius: 16px; background: rgb(24, 23, 29)';\n"}}};
  std::shared_ptr<platform::Desktop> desktop_ = sim_desktop();
  std::unique_ptr<host::App> app_;
  std::thread loop_;
  bool ui_thread_ = false;
  std::future<void> ui_loop_;  // the loop's job on the UI thread, when it runs there
  int exit_code_ = -1;
  std::atomic<bool> finished_{false};
};

}  // namespace testkit
