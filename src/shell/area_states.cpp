#include "shell/area_states.h"

#include <memory>

#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "dictation/session.h"
#include "history/recent.h"
#include "import/import.h"
#include "offline/engine.h"
#include "overlay/placement.h"

namespace shell {
namespace {

// The permission rows' view of the hotkeys and of work a relaunch would cut.
overlay::PermissionHooks permission_hooks() {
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
  hooks.work_in_progress = [] { return dictation::is_recording_active() || import::is_any_importing(); };
  return hooks;
}

}  // namespace

void manage_area_states(host::Builder& builder, const AreaStateOptions& options) {
  auto overlay_state = std::make_shared<overlay::OverlayState>(options.fullscreen_watch_interval);
  overlay_state->permission_hooks().set(permission_hooks());
  builder.manage(std::make_shared<dictation::DictationState>())
      .manage(std::make_shared<history::HistoryState>())
      .manage(std::make_shared<offline::EngineState>())
      .manage(overlay_state)
      .manage(std::make_shared<updater::UpdaterState>(options.update_installer));
}

}  // namespace shell
