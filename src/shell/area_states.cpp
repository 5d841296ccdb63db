#include "shell/area_states.h"

#include <memory>

#include "account/usage_outbox.h"
#include "assistant/weather.h"
#include "config/endpoints.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "dictation/session.h"
#include "history/recent.h"
#include "host/test_control.h"
#include "import/import.h"
#include "meeting_ai/meeting_ai_state.h"
#include "menubar/status_icon.h"
#include "offline/engine.h"
#include "overlay/placement.h"

namespace shell {
namespace {

// The permission rows' view of the hotkeys and of work a relaunch would cut.
overlay::PermissionHooks permission_hooks(std::function<bool()> recording) {
  overlay::PermissionHooks hooks;
  hooks.hotkey_needs_tap = [](const std::string& text) {
    auto parsed = dictation::hotkey::parse_hotkey(text);
    if (!parsed) return false;
    if (parsed->modifier_only() && !parsed->modifiers.empty()) return true;
    for (const auto& m : parsed->modifiers) {
      if (m.side) return true;
    }
    return false;
  };
  hooks.work_in_progress = [recording] { return recording() || import::is_any_importing(); };
  return hooks;
}

// The compression sweep leaves meetings alone while an import runs (the
// importer does not yet say which meeting it fills).
meeting_ai::meeting_audio::CompressionOptions meeting_compression() {
  meeting_ai::meeting_audio::CompressionOptions o;
  o.busy = [](const std::string&) { return import::is_any_importing(); };
  return o;
}

}  // namespace

updater::UpdaterOptions updater_options(std::function<bool()> recording) {
  if (!recording) recording = [] { return false; };
  updater::UpdaterOptions o;
  o.feed.endpoints = {config::endpoints().update_feed_template};
  o.feed.public_key = config::endpoints().update_public_key;
  o.feed.current_version = SORVANE_VERSION;
  o.feed.ca_file = host::test_ca_file();  // empty in a person's run: the system store
  o.busy = [recording] { return recording() || import::is_any_importing(); };
  o.badge = [](host::App& app) { menubar::status_icon::show_tray_update_badge(app); };
  return o;
}

void manage_area_states(host::Builder& builder, const AreaStateOptions& options) {
  auto dictation_state = std::make_shared<dictation::DictationState>();
  // Whether this App's dictation is capturing (the App owns the state; the hooks only look).
  std::function<bool()> recording = [weak = std::weak_ptr<dictation::DictationState>(dictation_state)] {
    auto live = weak.lock();
    return live && live->session.is_recording_active();
  };
  auto overlay_state = std::make_shared<overlay::OverlayState>(options.fullscreen_watch_interval);
  overlay_state->permission_hooks().set(permission_hooks(recording));
  auto updates = updater_options(recording);
  updates.installer = options.update_installer;
  if (options.updater) options.updater(updates);
  builder.manage(dictation_state)
      .manage(std::make_shared<history::HistoryState>())
      .manage(std::make_shared<offline::EngineState>())
      .manage(overlay_state)
      .manage(std::make_shared<updater::UpdaterState>(std::move(updates)))
      .manage(std::make_shared<account::UsageOutbox>())
      .manage(std::make_shared<assistant::WeatherState>())
      .manage(std::make_shared<meeting_ai::MeetingAiState>(meeting_compression()));
}

}  // namespace shell
