#include "offline/module.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/log.h"
#include "config/endpoints.h"
#include "engine/codes.h"
#include "engine/engine.h"
#include "host/app.h"
#include "host/settings.h"
#include "host/test_control.h"
#include "offline/announce.h"
#include "offline/codes.h"
#include "offline/commands.h"
#include "offline/engine.h"

namespace offline {
namespace {

void on_run_event(host::App& app, const host::RunEvent& event) {
  using K = host::RunEventKind;
  if (event.kind != K::ExitRequested && event.kind != K::Exit) return;
  if (auto engine = app.state<EngineState>()) engine->shutdown();
}

std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The built-in catalogue on the configured hosts; a test run may hand over a
// catalogue of its own (small files on a loopback host).
std::shared_ptr<const Catalogue> catalogue() {
  const auto& endpoints = config::endpoints();
  auto builtin = std::make_shared<const Catalogue>(
      Catalogue::builtin()->with_hosts(endpoints.model_downloads, endpoints.model_upstream));
  const std::filesystem::path folder = host::test_model_catalogue();
  if (folder.empty()) return builtin;
  auto parsed = Catalogue::parse(whole_file(folder / "manifest.json"), whole_file(folder / "pipelines.json"));
  if (!parsed) {
    common::log_err("Offline", "the test's model catalogue does not read: " + parsed.error().message);
    return builtin;
  }
  return std::make_shared<const Catalogue>(std::move(*parsed));
}

void manage(host::Builder& builder) {
  EngineOptions options;
  options.catalogue_source = catalogue;
  options.download.ca_file = host::test_ca_file();  // empty in a person's run: the system store
  if (auto desktop = builder.desktop()) options.clock = desktop->clock_handle();
  builder.manage(std::make_shared<EngineState>(std::move(options)));
}

// The engine's text work reads the program's settings (the details for the
// user the account hooks last named) and shows its notices where the
// dictation shows them.
common::Status setup(host::App& app) {
  if (auto engine = app.state<EngineState>()) {
    engine->set_surroundings({.read_setting = host::stored_setting,
                              .notice = [&app](const std::string& message) { engine::show_notice(app, message); }});
  }
  return common::ok_status();
}

// A change of user, signed in or only of the gateway, stops the engine's work
// for the previous one.
void on_account_changed(host::App& app, const ipc::AccountChange& change) {
  auto engine = app.state<EngineState>();
  if (!engine || !engine->account_changed(change.user_id)) return;
  engine->dictation_port().stop_on_device_recording();
  notify(app);
}

// The engine's own codes and those of its public face (engine/codes.h), once each.
std::vector<std::string> all_codes() {
  std::vector<std::string> all = codes::all();
  for (auto& code : engine::codes::all()) {
    if (std::find(all.begin(), all.end(), code) == all.end()) all.push_back(std::move(code));
  }
  return all;
}

}  // namespace

ipc::Module module() {
  return {.name = "offline",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .run_event = on_run_event,
          .account_changed = on_account_changed,
          .gateway_changed = on_account_changed,
          .codes = all_codes(),
          .events = {{std::string(OFFLINE_NOTICE_EVENT), ipc::t::text()},
                     {std::string(OFFLINE_STATUS_CHANGED_EVENT), ipc::t::record({{"enabled", ipc::t::boolean()}})}},
          .settings = {"zoviririzKeepReady"}};
}

}  // namespace offline
