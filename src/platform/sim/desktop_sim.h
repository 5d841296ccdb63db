// A fully simulated desktop for tests and test-control runs: every facility a
// fresh in-memory stand-in, owned by this desktop alone. Two desktops share
// nothing: a pasteboard write, a registered shortcut or a keychain item in one
// is never seen by the other.
//
//   auto desktop = platform::sim::make_desktop(host::runtime_clock());
//   builder.desktop(desktop);
//   platform::sim::SimDesktop& sim = *desktop->sim();
//   sim.keychain().put("service", "account", "data");        // typed access to each facility
//   sim.status_bar().click(id, {});
//   auto calls = sim.calls("pasteboard");                       // what the program asked, oldest first
//   auto st = sim.apply_control({{"facility", "wake"}, {"action", "wake"}});
//
// The dump and the controls are what the test-control channel serves
// ("platform" in the state dump, POST /__test/platform); each facility's
// header lists its controls. Facility names: accessibility, app_icons, application,
// computer_name, global_shortcuts, key_events, key_monitors, keychain, login_item,
// modifier_tap, network, opener, pasteboard, permissions, save_dialog, open_dialog, screens,
// scripting, sounds, status_bar, system, system_audio, system_info, system_shortcuts,
// text_recognition, visual_effects, wake, window_capture, window_list, workspace.
//
// Thread-safe; the facilities live as long as the longest holder of the
// desktop or of one of its handles.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/desktop.h"
#include "platform/sim/accessibility_sim.h"
#include "platform/sim/app_icons_sim.h"
#include "platform/sim/application_sim.h"
#include "platform/sim/audio_host_sim.h"
#include "platform/sim/computer_name_sim.h"
#include "platform/sim/global_shortcuts_sim.h"
#include "platform/sim/key_monitors_sim.h"
#include "platform/sim/key_events_sim.h"
#include "platform/sim/keychain_sim.h"
#include "platform/sim/login_item_sim.h"
#include "platform/sim/modifier_tap_sim.h"
#include "platform/sim/network_sim.h"
#include "platform/sim/pasteboard_sim.h"
#include "platform/sim/permissions_sim.h"
#include "platform/sim/open_dialog_sim.h"
#include "platform/sim/save_dialog_sim.h"
#include "platform/sim/screens_sim.h"
#include "platform/sim/scripting_sim.h"
#include "platform/sim/sim.h"
#include "platform/sim/sounds_sim.h"
#include "platform/sim/status_bar_sim.h"
#include "platform/sim/system_info_sim.h"
#include "platform/sim/system_sim.h"
#include "platform/sim/system_audio_sim.h"
#include "platform/sim/system_shortcuts_sim.h"
#include "platform/sim/text_recognition_sim.h"
#include "platform/sim/url_opener_sim.h"
#include "platform/sim/visual_effects_sim.h"
#include "platform/sim/wake_sim.h"
#include "platform/sim/window_capture_sim.h"
#include "platform/sim/window_list_sim.h"
#include "platform/sim/workspace_sim.h"

namespace platform::sim {

class SimDesktop {
 public:
  // Every facility at its defaults, every call log empty.
  SimDesktop();
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  // {"<facility>": {"state": ..., "calls": [...]}, ...}
  nlohmann::json dump() const;
  // {"facility": "<name>", ...}: hands the control to that facility. Errors:
  // "invalid_control" (no facility named, or a malformed control),
  // "unknown_facility" (no facility of that name takes controls).
  common::Status apply_control(const nlohmann::json& control);
  // The calls a facility recorded, oldest first.
  std::vector<nlohmann::json> calls(const std::string& facility) const;
  // The calls of several facilities, interleaved as they were made, each
  // with its "facility".
  std::vector<nlohmann::json> calls_in_order(const std::vector<std::string>& facilities) const;

  SimAccessibility& accessibility() const { return *accessibility_; }
  SimApplication& application() const { return *application_; }
  SimAppIcons& app_icons() const { return *app_icons_; }
  SimAudioHost& audio() const { return *audio_; }
  SimSystemAudio& system_audio() const { return *system_audio_; }
  SimComputerName& computer_name() const { return *computer_name_; }
  SimGlobalShortcuts& global_shortcuts() const { return *global_shortcuts_; }
  SimKeyMonitors& key_monitors() const { return *key_monitors_; }
  SimKeychain& keychain() const { return *keychain_; }
  SimLoginItem& login_item() const { return *login_item_; }
  SimModifierTap& modifier_tap() const { return *modifier_tap_; }
  SimNetwork& network() const { return *network_; }
  SimPasteboard& pasteboard() const { return *pasteboard_; }
  SimPermissions& permissions() const { return *permissions_; }
  SimScreens& screens() const { return *screens_; }
  SimStatusBar& status_bar() const { return *status_bar_; }
  SimSystem& system() const { return *system_; }
  SimSystemInfo& system_info() const { return *system_info_; }
  SimUrlOpener& url_opener() const { return *url_opener_; }
  SimVisualEffects& visual_effects() const { return *visual_effects_; }
  SimWake& wake() const { return *wake_; }
  SimWorkspace& workspace() const { return *workspace_; }
  SimKeyEvents& key_events() const { return *key_events_; }
  SimScripting& scripting() const { return *scripting_; }
  SimSounds& sounds() const { return *sounds_; }
  SimSystemShortcuts& system_shortcuts() const { return *system_shortcuts_; }
  SimSaveDialog& save_dialog() const { return *save_dialog_; }
  SimWindowList& window_list() const { return *window_list_; }
  SimWindowCapture& window_capture() const { return *window_capture_; }
  SimTextRecognition& text_recognition() const { return *text_recognition_; }
  SimOpenDialog& open_dialog() const { return *open_dialog_; }

  // The desktop's parts, every facility simulated, time from `clock`; `sim`
  // is left for the caller (make_desktop sets it to this object).
  DesktopParts parts(std::shared_ptr<Clock> clock) const;

 private:
  // The facility registered under `name`, or nullptr.
  SimFacility* facility(const std::string& name) const;

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<SimAccessibility> accessibility_;
  const std::shared_ptr<SimApplication> application_;
  const std::shared_ptr<SimAudioHost> audio_;
  const std::shared_ptr<SimSystemAudio> system_audio_;
  const std::shared_ptr<SimGlobalShortcuts> global_shortcuts_;
  const std::shared_ptr<SimKeychain> keychain_;
  const std::shared_ptr<SimLoginItem> login_item_;
  const std::shared_ptr<SimNetwork> network_;
  const std::shared_ptr<SimPasteboard> pasteboard_;
  const std::shared_ptr<SimScreens> screens_;
  const std::shared_ptr<SimStatusBar> status_bar_;
  const std::shared_ptr<SimSystem> system_;
  const std::shared_ptr<SimSystemInfo> system_info_;
  const std::shared_ptr<SimUrlOpener> url_opener_;
  const std::shared_ptr<SimVisualEffects> visual_effects_;
  const std::shared_ptr<SimWake> wake_;
  const std::shared_ptr<SimWorkspace> workspace_;
  const std::shared_ptr<SimModifierTap> modifier_tap_;
  const std::shared_ptr<SimKeyMonitors> key_monitors_;
  const std::shared_ptr<SimKeyEvents> key_events_;
  const std::shared_ptr<SimScripting> scripting_;
  const std::shared_ptr<SimSounds> sounds_;
  const std::shared_ptr<SimPermissions> permissions_;
  const std::shared_ptr<SimSystemShortcuts> system_shortcuts_;
  const std::shared_ptr<SimAppIcons> app_icons_;
  const std::shared_ptr<SimComputerName> computer_name_;
  const std::shared_ptr<SimSaveDialog> save_dialog_;
  const std::shared_ptr<SimWindowList> window_list_;
  const std::shared_ptr<SimWindowCapture> window_capture_;
  const std::shared_ptr<SimTextRecognition> text_recognition_;
  const std::shared_ptr<SimOpenDialog> open_dialog_;
};

// A desktop with every facility simulated (a fresh SimDesktop, reached with
// desktop->sim()); time from `clock`.
std::shared_ptr<Desktop> make_desktop(std::shared_ptr<Clock> clock);

}  // namespace platform::sim
