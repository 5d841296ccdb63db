#include "shell/area_states.h"

#include <memory>

#include "config/endpoints.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "history/recent.h"
#include "host/test_control.h"
#include "import/import.h"
#include "menubar/status_icon.h"
#include "offline/engine.h"
#include "overlay/placement.h"

namespace shell {

updater::UpdaterOptions updater_options() {
  updater::UpdaterOptions o;
  o.feed.endpoints = {config::endpoints().update_feed_template};
  o.feed.public_key = config::endpoints().update_public_key;
  o.feed.current_version = SORVANE_VERSION;
  o.feed.ca_file = host::test_ca_file();  // empty in a person's run: the system store
  o.busy = [] { return dictation::is_recording_active() || import::is_any_importing(); };
  o.badge = [](host::App& app) { menubar::status_icon::show_tray_update_badge(app); };
  return o;
}

void manage_area_states(host::Builder& builder, const AreaStateOptions& options) {
  auto updates = updater_options();
  updates.installer = options.update_installer;
  if (options.updater) options.updater(updates);
  builder.manage(std::make_shared<dictation::DictationState>())
      .manage(std::make_shared<history::HistoryState>())
      .manage(std::make_shared<offline::EngineState>())
      .manage(std::make_shared<overlay::OverlayState>(options.fullscreen_watch_interval))
      .manage(std::make_shared<updater::UpdaterState>(std::move(updates)));
}

}  // namespace shell
