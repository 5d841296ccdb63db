// The shell in-process as start-up assembles it (shell::assemble): the
// configured windows, the areas with their state objects and hooks (window
// events, start-up, run events), the extensions and the command dispatcher,
// over the simulated platform, with a temporary HOME. Its loop runs on a
// thread of its own, which is the main thread; pages connect over the real
// bridge.
//
//   ShellHarness shell({.settings = {{"showInDock", false}}});   // settings.json before start
//   shell.on_main([] { ... });                                    // runs on the main thread, waits
//   auto page = shell.page("main");
//   shell.sim().login_item().set_status(...);                     // this application's own desktop
//
// Every harness builds a fresh simulated desktop, and the areas' state is the
// App's own, so every harness starts from a fresh one; what is still
// process-wide in the host (store, windows, loop) is reset before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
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
#include "host/extensions.h"
#include "menubar/menubar_state.h"
#include "offline/engine.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "host/store.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "platform/sim/desktop_sim.h"
#include "shell/assemble.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/modules.h"
#include "shell/setup.h"
#include "support/asset_table.h"
#include "support/eventually.h"
#include "assistant/assistant_state.h"
#include "support/in_process_shell.h"
#include "support/process.h"
#include "support/page_client.h"
#include "support/scoped_env.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"
#include "updater/check_process.h"
#include "updater/module.h"
#include "updater/updater.h"

namespace shelltest {

using namespace std::chrono_literals;

// What a test may choose about the areas' state objects.
struct AreaOptions {
  std::chrono::milliseconds fullscreen_watch_interval{2000};
  updater::Installer update_installer;  // nothing: the default installer
  // Changes the updater's options after the shipped ones are filled in (the
  // feed, its key and trust, the installation folder, the restart).
  std::function<void(updater::UpdaterOptions&)> updater;
  // The geolocation service the Assistant asks; the shipped one is outside,
  // so by default a loopback address where nothing listens.
  std::string ip_location_url = "https://127.0.0.1:1";
  // The on-device engine's options (its catalogue, supervisor, download
  // trust); nothing: the shipped ones.
  std::optional<offline::EngineOptions> engine;
};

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
  AreaOptions areas;
  // The application's desktop instead of a fresh simulated one; it must have a
  // simulation behind the facilities it does not take from the real desktop.
  std::shared_ptr<platform::Desktop> desktop = nullptr;
  // Desktop windows for the records (nothing: records only).
  host::WindowBackendFactory windows = nullptr;
  // Extensions registered before everything else (the single-instance
  // channel a desktop's hotkey command reaches).
  std::vector<std::shared_ptr<host::Extension>> first = {};
};

using testkit::InProcessShell;

class ShellHarness : public InProcessShell {
 public:
  explicit ShellHarness(HarnessOptions options = {}) {
    if (options.desktop) use_desktop(std::move(options.desktop));
    if (!options.settings.is_null()) {
      testkit::write_file(data_dir() / "settings.json", options.settings.dump(2));
    }
    if (options.before_start) options.before_start(home(), sim());

    // The shipped update feed is outside: a harness that names none gets a
    // loopback address where nothing listens.
    if (!options.areas.updater) {
      options.areas.updater = [](updater::UpdaterOptions& o) {
        o.feed.endpoints = {"https://127.0.0.1:1/updates/{{target}}.json"};
      };
    }
    host::Builder builder;
    // The areas' objects a test tunes, registered before the areas' own.
    auto tuned = [areas = options.areas](host::Builder& b) {
      b.manage(std::make_shared<overlay::OverlayState>(areas.fullscreen_watch_interval));
      auto updates = updater::shipped_options();
      // Checks run in a child of the program itself, as in a person's run (a
      // test program started with the check's flag would run its tests).
      updates.checker = {testkit::sorvane_binary(), std::string(updater::check_process::CHECK_FLAG)};
      updates.installer = areas.update_installer;
      areas.updater(updates);
      b.manage(std::make_shared<updater::UpdaterState>(std::move(updates)));
      b.manage(std::make_shared<assistant::AssistantState>(areas.ip_location_url));
      if (areas.engine) b.manage(std::make_shared<offline::EngineState>(*areas.engine));
    };
    shell::assemble(builder, {.desktop = desktop(), .first = options.first, .setup = options.run_setup, .states = tuned});
    if (options.windows) {
      builder.window_backend(options.windows);
      run_loop_on_ui_thread();
    }
    start(builder, config::window_definitions(), options.expect_ready, shell::handle_run_event);
  }

  ~ShellHarness() { stop(); }
};

using testkit::eventually;

}  // namespace shelltest
