// The shell in-process, wired as start-up wires it for commands and settings:
// the store extension, the program's command dispatcher and the permission
// set, with the three configured windows and a temporary HOME. Its loop runs
// on a thread of its own (the main thread); pages connect over the real bridge.
//
//   InProcessApp shell;
//   auto main = shell.page("main");
//   auto reply = main->invoke("record_dictation_mark", {{"name", "ui_rendered"}});
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/permissions.h"
#include "host/app.h"
#include "host/extensions.h"
#include "host/main_loop.h"
#include "host/store.h"
#include "host/window.h"
#include "shell/commands.h"
#include "support/asset_table.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace shelltest {

using namespace std::chrono_literals;

class InProcessApp {
 public:
  InProcessApp() {
    // As start-up does: App::run wakes its signal thread with SIGUSR2 when it
    // ends, which would end the test process if the signal were not blocked.
    host::block_termination_signals();
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
    setenv("HOME", home_.str().c_str(), 1);
    host::store::reset_for_tests();
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();

    host::Builder builder;
    builder.plugin(host::store_extension())
        .invoke_handler(shell::dispatch_command)
        .permission_check(config::permission_check(config::resolved_permissions()));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    for (const char* label : {"main", "visualizer", "tray-popover"}) {
      host::WindowDefinition def;
      def.label = label;
      sc.windows.push_back(def);
    }
    sc.files = assets_.files();
    auto built = builder.build(sc);
    if (!built) throw std::runtime_error(built.error().message);
    app_ = std::move(built->app);
    std::promise<void> ready;
    auto ready_fut = ready.get_future();
    loop_ = std::thread([this, &ready] {
      exit_code_ = app_->run([&ready](host::App&, const host::RunEvent& e) {
        if (e.kind == host::RunEventKind::Ready) ready.set_value();
      });
      finished_.store(true);
    });
    if (ready_fut.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the shell did not start");
  }

  ~InProcessApp() {
    if (loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
    app_.reset();
    host::store::reset_for_tests();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  host::App& app() { return *app_; }
  const testkit::TempDir& home() const { return home_; }
  std::filesystem::path data_dir() const {
    return home_.path() / "Library" / "Application Support" / "com.tenwick.sorvane";
  }

  std::unique_ptr<testkit::PageClient> page(const std::string& label) {
    auto url = app_->page_url(label);
    if (!url) return nullptr;
    return testkit::PageClient::connect(app_->bridge_port(), testkit::parse_page_url(*url)->secret);
  }

  // Waits for the loop to end by itself (quit_app); the exit code, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!finished_.load()) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    loop_.join();
    return exit_code_;
  }

 private:
  testkit::TempDir home_;
  std::optional<std::string> saved_home_;
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
  std::atomic<bool> finished_{false};
};

}  // namespace shelltest
