// Every desktop facility the program uses, bundled: one Desktop per App.
//
//   platform::Desktop& desktop = app.desktop();
//   desktop.pasteboard().write_items(items);
//   desktop.clock().after(500ms, task);
//   auto tap = desktop.modifier_tap().create(handler);   // modifier keys, on a thread of the caller's
//
// Start-up chooses the bundle once: the Linux desktop's real backends where
// this machine offers the facility, simulated ones elsewhere
// (platform/linux_desktop.h); tests build a fully simulated one with its own
// state and controls (platform/sim/desktop_sim.h). Nothing in the program
// reaches a facility any other way.
//
// The facilities are thread-safe unless their own header says otherwise; the
// Desktop itself never changes after it is built.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/app_icons.h"
#include "platform/application.h"
#include "platform/audio_host.h"
#include "platform/clock.h"
#include "platform/computer_name.h"
#include "platform/global_shortcuts.h"
#include "platform/key_monitors.h"
#include "platform/key_events.h"
#include "platform/keychain.h"
#include "platform/login_item.h"
#include "platform/modifier_tap.h"
#include "platform/network.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "platform/screens.h"
#include "platform/scripting.h"
#include "platform/sounds.h"
#include "platform/status_bar.h"
#include "platform/system.h"
#include "platform/system_audio.h"
#include "platform/system_info.h"
#include "platform/system_shortcuts.h"
#include "platform/text_recognition.h"
#include "platform/url_opener.h"
#include "platform/visual_effects.h"
#include "platform/wake.h"
#include "platform/window_capture.h"
#include "platform/window_list.h"
#include "platform/workspace.h"

namespace platform {

namespace sim {
class SimDesktop;
}

struct DesktopParts {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Screens> screens;
  std::shared_ptr<Application> application;
  std::shared_ptr<StatusBar> status_bar;
  std::shared_ptr<System> system;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<Network> network;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<GlobalShortcuts> global_shortcuts;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<VisualEffects> visual_effects;
  std::shared_ptr<WakeNotifications> wake;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<ModifierTap> modifier_tap;
  std::shared_ptr<KeyMonitors> key_monitors;
  std::shared_ptr<KeyEvents> key_events;
  std::shared_ptr<Scripting> scripting;
  std::shared_ptr<Sounds> sounds;
  std::shared_ptr<Permissions> permissions;
  std::shared_ptr<AudioHost> audio;
  std::shared_ptr<SystemAudio> system_audio;
  std::shared_ptr<SystemShortcuts> system_shortcuts;
  std::shared_ptr<AppIcons> app_icons;
  std::shared_ptr<SaveDialog> save_dialog;
  std::shared_ptr<OpenDialog> open_dialog;
  std::shared_ptr<ComputerName> computer_name;
  std::shared_ptr<WindowList> window_list;
  std::shared_ptr<WindowCapture> window_capture;
  std::shared_ptr<TextRecognition> text_recognition;
  // The simulation behind the facilities, when any of them is simulated:
  // its dump and controls serve the test-control channel.
  std::shared_ptr<sim::SimDesktop> sim;
};

class Desktop {
 public:
  // Every part must be present (std::invalid_argument otherwise).
  explicit Desktop(DesktopParts parts);

  Clock& clock() const { return *parts_.clock; }
  Screens& screens() const { return *parts_.screens; }
  Application& application() const { return *parts_.application; }
  StatusBar& status_bar() const { return *parts_.status_bar; }
  System& system() const { return *parts_.system; }
  SystemInfo& system_info() const { return *parts_.system_info; }
  Network& network() const { return *parts_.network; }
  Keychain& keychain() const { return *parts_.keychain; }
  GlobalShortcuts& global_shortcuts() const { return *parts_.global_shortcuts; }
  LoginItem& login_item() const { return *parts_.login_item; }
  VisualEffects& visual_effects() const { return *parts_.visual_effects; }
  WakeNotifications& wake() const { return *parts_.wake; }
  Accessibility& accessibility() const { return *parts_.accessibility; }
  Workspace& workspace() const { return *parts_.workspace; }
  Pasteboard& pasteboard() const { return *parts_.pasteboard; }
  UrlOpener& url_opener() const { return *parts_.url_opener; }
  ModifierTap& modifier_tap() const { return *parts_.modifier_tap; }
  KeyMonitors& key_monitors() const { return *parts_.key_monitors; }
  KeyEvents& key_events() const { return *parts_.key_events; }
  Scripting& scripting() const { return *parts_.scripting; }
  Sounds& sounds() const { return *parts_.sounds; }
  Permissions& permissions() const { return *parts_.permissions; }
  AudioHost& audio() const { return *parts_.audio; }
  SystemAudio& system_audio() const { return *parts_.system_audio; }
  SystemShortcuts& system_shortcuts() const { return *parts_.system_shortcuts; }
  AppIcons& app_icons() const { return *parts_.app_icons; }
  SaveDialog& save_dialog() const { return *parts_.save_dialog; }
  OpenDialog& open_dialog() const { return *parts_.open_dialog; }
  ComputerName& computer_name() const { return *parts_.computer_name; }
  WindowList& window_list() const { return *parts_.window_list; }
  WindowCapture& window_capture() const { return *parts_.window_capture; }
  TextRecognition& text_recognition() const { return *parts_.text_recognition; }
  // Nothing when every facility is real.
  sim::SimDesktop* sim() const { return parts_.sim.get(); }

  // Shared handles, for objects that must keep a facility alive past the App.
  std::shared_ptr<Clock> clock_handle() const { return parts_.clock; }
  std::shared_ptr<Keychain> keychain_handle() const { return parts_.keychain; }
  std::shared_ptr<Screens> screens_handle() const { return parts_.screens; }
  std::shared_ptr<UrlOpener> url_opener_handle() const { return parts_.url_opener; }
  std::shared_ptr<Scripting> scripting_handle() const { return parts_.scripting; }
  std::shared_ptr<AudioHost> audio_handle() const { return parts_.audio; }
  std::shared_ptr<ComputerName> computer_name_handle() const { return parts_.computer_name; }

 private:
  DesktopParts parts_;
};

}  // namespace platform
