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
#include "support/in_process_shell.h"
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
  // The application's desktop instead of a fresh simulated one; it must have a
  // simulation behind the facilities it does not take from the real desktop.
  std::shared_ptr<platform::Desktop> desktop = nullptr;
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

    host::Builder builder;

    builder.desktop(desktop());
    auto auth = std::make_shared<account::NativeAuthState>(desktop()->keychain_handle(),
                                                           desktop()->url_opener_handle());
    builder.manage(std::make_shared<shell::AppState>(shell::modules()))
        .manage(std::make_shared<menubar::MenubarState>())
        .manage(auth)
        .manage(auth->gateway);
    // The shipped update feed is outside: a harness that names none gets a
    // loopback address where nothing listens.
    if (!options.areas.updater) {
      options.areas.updater = [](updater::UpdaterOptions& o) {
        o.feed.endpoints = {"https://127.0.0.1:1/updates/{{target}}.json"};
      };
    }
    // The shipped geolocation service is outside too.
    if (options.areas.ip_location_url.empty()) options.areas.ip_location_url = "https://127.0.0.1:1";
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
