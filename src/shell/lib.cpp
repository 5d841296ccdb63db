#include "shell/lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "account/gateway_port.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "config/endpoints.h"
#include "config/generated_context.h"
#include "config/permissions.h"
#include "host/app.h"
#include "host/runtime_clock.h"
#include "host/single_instance.h"
#include "host/test_control.h"
#include "host/webview_module.h"
#include "host/write_fault_testing.h"
#include "meetings/store.h"
#include "platform/keychain.h"
#include "platform/linux_desktop.h"
#include "platform/paths.h"
#include "platform/sim/desktop_sim.h"
#include "shell/assemble.h"
#include "shell/codes.h"
#include "shell/data_folder_move.h"
#include "shell/events.h"
#include "shell/media_players.h"
#include "shell/sandbox_migration.h"
#include "updater/check_process.h"
#include "updater/module.h"
#include "updater/updater.h"

namespace shell {
namespace {

constexpr size_t CONFIG_THREAD_STACK_BYTES = 8u * 1024 * 1024;

bool test_control_enabled() { return host::test_control_token().has_value(); }

// Start-up failures that tests provoke on purpose. Honoured only when the
// test-control channel is enabled, so a user's environment cannot trip them.
std::string test_fault() {
  const char* fault = std::getenv("SORVANE_TEST_FAULT");
  if (!test_control_enabled() || !fault) return {};
  return fault;
}

struct ConfigJob {
  host::EmbeddedFiles files;
  bool fail = false;
  std::unique_ptr<config::GeneratedContext> result;
};

void* configuration_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    if (job->fail) throw std::runtime_error("injected fault");
    job->result = std::make_unique<config::GeneratedContext>(config::run::inner(job->files));
  } catch (...) {
    // An unrecovered fault while the context is built: nothing of it may be used.
    common::write_err_line("fatal: the generated application context failed during its creation");
    _exit(101);
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. Ends the process with 101 when that is impossible.
config::GeneratedContext build_context(const std::string& fault) {
  ConfigJob job;
  job.files = host::compiled_in_files();
  job.fail = fault == "config";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK_BYTES);
  pthread_t thread;
  int rc = fault == "config-thread" ? EAGAIN : pthread_create(&thread, &attr, configuration_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    common::write_err_line("fatal: unable to create thread with 8MiB stack");
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

host::ShellConfig shell_config_from(const config::GeneratedContext& ctx, const std::string& fault) {
  host::ShellConfig sc;
  sc.product_name = ctx.configuration.product_name;
  sc.version = ctx.configuration.version;
  sc.identifier = ctx.configuration.identifier;
  sc.windows = ctx.configuration.app.windows;
  if (fault == "window") sc.windows.push_back(sc.windows.front());  // a label taken twice
  sc.files = ctx.assets;
  // The local-file scope: everything below the meeting store.
  sc.local_file_root = []() -> std::optional<std::filesystem::path> {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / meetings::STORE_FOLDER;
  };
  // Of it, the recordings of the signed-in user's meetings, for the player;
  // nothing while nobody is signed in.
  sc.local_file_allowed = [](host::App& app, const std::filesystem::path& relative) {
    auto user = account::gateway_user(app);
    return user && meetings::is_users_recording_path(*user, relative);
  };
  // The overlay shows the Assistant's answers: their images over https (the
  // page sends no referrer), and its speed-test card measures against the
  // configured service and nothing else.
  host::PageSources overlay;
  overlay.images.push_back("https:");
  if (auto origin = config::https_origin(config::endpoints().speed_test)) overlay.connect.push_back(*origin);
  sc.page_sources.emplace("visualizer", std::move(overlay));
  return sc;
}

}  // namespace

int run(int argc, char** argv) {
  host::block_termination_signals();
  // The very first steps: nothing may read or write the data folder before
  // the data of earlier builds is in place (their Library folder moved to the
  // XDG one, then the old sandboxed build's data moved in).
  data_folder_move::run();
  sandbox_migration::run(platform::BUNDLE_ID);
  // On a desktop session the windows are native web views: their libraries
  // start loading now, while the core starts.
  auto native = host::native_windows(test_control_enabled());

  const std::string fault = test_fault();
  if (fault == "slow-writes") host::set_write_fault(common::WriteFault::SlowWrites);
  // A person's run uses the desktop's own keychain and browser. A run with the
  // test-control channel open gets a fully simulated desktop that the channel
  // drives, so tests never touch the user's keyring and never start a browser.
  auto desktop = test_control_enabled() ? platform::sim::make_desktop(host::runtime_clock())
                                        : platform::linux_desktop(host::runtime_clock(), media_player_scripts());

  std::vector<std::string> args(argv, argv + argc);
  config::GeneratedContext context = build_context(fault);
  // Owned here so that it can go right after the build: it holds references to
  // the extensions, and the single-instance lock must end with the App.
  auto builder_owner = std::make_unique<host::Builder>();
  host::Builder& builder = *builder_owner;
  assemble(builder,
           {.desktop = desktop,
            .first = {host::single_instance_extension(std::string(platform::BUNDLE_ID), args, focus_existing_instance)},
            .before_setup = [fault](host::App&) -> common::Status {
              if (fault == "setup") return common::Error(codes::INJECTED_FAULT, "injected setup fault");
              return common::ok_status();
            },
            // Every extension command a page makes is tested against the
            // permission set before its extension sees it.
            .permission_check = config::permission_check(context.authority.resolved)});
  if (native) builder.window_backend(*native);

  auto built = builder.build(shell_config_from(context, fault));
  builder_owner.reset();
  if (!built) {
    common::write_err_line("fatal: error while building the application: " + built.error().message);
    return 101;
  }
  if (built->handed_over) return 0;
  // The update check's network work runs in a child of this program, so the
  // network libraries it loads end with it.
  if (auto updates = built->app->state<updater::UpdaterState>()) {
    updates->check_in_child(updater::check_process::this_program());
  }
  const int code = built->app->run(handle_run_event);
  std::optional<std::filesystem::path> restart;
  if (auto updates = built->app->state<updater::UpdaterState>()) restart = updates->restart_program();
  if (!restart) return code;
  // An installed update: start the new program. The single-instance lock and
  // socket go with the App, so it is dropped first; else the new process would
  // hand its launch over to this one and end.
  built->app.reset();
  std::vector<char*> argv_copy(argv, argv + argc);
  argv_copy.push_back(nullptr);
  ::execv(restart->c_str(), argv_copy.data());
  common::log_err("Updater", "restart failed: " + std::string(std::strerror(errno)));
  return code;
}

}  // namespace shell
