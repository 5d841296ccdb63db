#include "platform/linux_desktop.h"

#include <fstream>

#include "platform/pulse_audio_host.h"
#include "platform/pulse_system_audio.h"

#include "common/debug_log.h"
#include "common/log.h"
#include "platform/linux/autostart_login_item.h"
#include "platform/linux/desktop_permissions.h"
#include "platform/linux/desktop_shortcuts.h"
#include "platform/linux/freedesktop_app_icons.h"
#include "platform/linux/hostnamed_computer_name.h"
#include "platform/linux/proc_system_info.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_events.h"
#include "platform/linux/x11_key_monitors.h"
#include "platform/linux/x11_modifier_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/logind_wake.h"
#include "platform/linux/portal_save_dialog.h"
#include "platform/linux/proc_net_route.h"
#include "platform/linux/sni_status_bar.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_list.h"
#include "platform/reported_screens.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/wayland_module.h"
#include "platform/desktop_keychain.h"
#include "platform/paths.h"
#include "platform/secret_service_keychain.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sound_player.h"
#include "platform/system_browser.h"
#include "platform/tesseract_text_recognition.h"

namespace platform {

std::shared_ptr<Desktop> linux_desktop(std::shared_ptr<Clock> clock, MediaPlayerScripts media_players,
                                       std::chrono::milliseconds keychain_probe_budget) {
  // The stand-ins for the facilities without a Linux backend yet; their
  // simulation is not reachable from outside.
  const sim::SimDesktop stand_ins;
  DesktopParts parts = stand_ins.parts(std::move(clock));

  std::optional<std::filesystem::path> keychain_file;
  if (auto dir = app_data_dir()) keychain_file = *dir / KEYCHAIN_FILE;
  parts.keychain = desktop_keychain({.open_service =
                                         [keychain_probe_budget] {
                                           std::string why_not;
                                           auto service = open_secret_service_keychain(keychain_probe_budget, &why_not);
                                           if (!service) common::log_err("Keychain", "no secret service: " + why_not);
                                           return service;
                                         },
                                     .file = keychain_file});
  parts.url_opener = system_browser_opener();
  parts.system_info = proc_system_info();
  if (std::ifstream("/proc/net/route")) {
    parts.network = proc_net_route_network();
  } else {
    common::log_err("Platform", "the default route is simulated: /proc/net/route cannot be read");
  }
  parts.login_item = autostart_login_item();
  parts.app_icons = freedesktop_app_icons(icon_search_from_environment());
  // The desktop's own shortcuts; with an X display below, the keys it holds too.
  parts.system_shortcuts = linux_system_shortcuts(desktop_shortcut_places_from_environment(""), nullptr);
  parts.computer_name = hostnamed_computer_name();
  // Asked at each save: where no portal answers then, the page asks instead.
  parts.save_dialog = portal_save_dialog();
  parts.open_dialog = portal_open_dialog();

  std::string no_bus;
  if (auto bar = sni_status_bar(&no_bus)) {
    parts.status_bar = std::move(bar);
  } else {
    common::log_err("Platform", "the status icon is simulated: " + no_bus);
  }

  std::string no_system_bus;
  if (auto wake = logind_wake(&no_system_bus)) {
    parts.wake = std::move(wake);
  } else {
    common::log_err("Platform", "waking from sleep goes unnoticed: " + no_system_bus);
  }

  // Read only while names are read off a meeting window (the user's choice).
  parts.text_recognition = tesseract_text_recognition();

  std::string no_display;
  bool on_x11 = false;
  // What XWayland gives a Wayland session.
  XWayland xwayland;
  if (auto x = x11::Connection::open(&no_display)) {
    xwayland.display = x;
    on_x11 = true;
    parts.screens = x11_screens(x);
    parts.workspace = x11_workspace(x);
    parts.window_list = x11_window_list(x);
    parts.window_capture = x11_window_capture(parts.clock);
    common::log_debug("Platform", "screens and the frontmost application come from the X display " + x->name());
    std::string no_clipboard;
    std::shared_ptr<X11Clipboard> clipboard = X11Clipboard::open(&no_clipboard);
    xwayland.clipboard = clipboard;
    if (clipboard) {
      parts.pasteboard = x11_pasteboard(clipboard);
    } else {
      common::log_err("Platform", "the clipboard is simulated: " + no_clipboard);
    }
    std::string no_keys;
    if (auto keys = x11_key_events(x, clipboard, &no_keys)) {
      xwayland.xtest = keys;
      parts.key_events = std::move(keys);
    } else {
      common::log_err("Platform", "pasting is simulated: " + no_keys);
    }
    std::string no_grabs;
    std::shared_ptr<GlobalShortcuts> grabs = x11_global_shortcuts(&no_grabs);
    xwayland.grabs = grabs;
    if (grabs) {
      parts.global_shortcuts = grabs;
    } else {
      common::log_err("Platform", "global shortcuts are simulated: " + no_grabs);
    }
    // What the desktop keeps for itself: its stores, and the keys the display
    // refuses us.
    const std::string window_manager = x11_window_manager_name(*x);
    auto places = desktop_shortcut_places_from_environment(window_manager);
    common::log_debug("Platform", "hotkey conflicts are checked against " +
                                    (window_manager.empty() ? std::string("the display") : window_manager) +
                                    (places.desktops.empty() ? "" : " and the desktop's own shortcuts"));
    parts.system_shortcuts = linux_system_shortcuts(std::move(places), grabs);
    std::string no_raw_keys;
    if (auto taps = x11_modifier_tap(&no_raw_keys)) {
      parts.modifier_tap = std::move(taps);
      if (auto monitors = x11_key_monitors()) parts.key_monitors = std::move(monitors);
    } else {
      common::log_err("Platform", "the modifier-key hotkey and the Escape monitor are simulated: " + no_raw_keys);
    }
  } else if (wayland_module::display_named(nullptr)) {
    // Without XWayland only the compositor knows its outputs: the windows report them.
    parts.screens = std::make_shared<ReportedScreens>();
    common::log_out("Platform", "screens are the Wayland compositor's outputs, as the windows see them");
  } else {
    common::log_err("Platform", "no X display (" + no_display +
                                    "): screens, the frontmost application, global shortcuts, the modifier-key hotkey, the Escape monitor, "
                                    "the clipboard and pasting are simulated");
  }
  // A Wayland session: its own ways for shortcuts, the clipboard, the paste
  // keys and the frontmost application, over what XWayland gave.
  if (wayland_module::display_named(nullptr)) use_wayland_session(parts, xwayland);
  // Other applications' windows: an X11 desktop's window manager lists them;
  // Wayland shows no program another's windows (XWayland's few are not the
  // meeting windows a person looks at), and without a display there are none.
  std::string no_windows;
  if (wayland_module::display_named(nullptr)) {
    no_windows = "this Wayland desktop lets no program list or capture other applications' windows";
  } else if (!on_x11) {
    no_windows = "there is no X display (" + no_display + ")";
  }
  if (!no_windows.empty()) {
    parts.window_list = unsupported_window_list(no_windows);
    parts.window_capture = unsupported_window_capture(no_windows);
  }

  std::string no_session_bus;
  if (auto mpris = MprisClient::open(&no_session_bus)) {
    std::shared_ptr<MprisClient> players(std::move(mpris));
    parts.workspace = with_media_players(parts.workspace, players, media_players);
    parts.scripting = mpris_scripting(players, std::move(media_players));
    common::log_debug("Platform", "music players are paused and resumed over MPRIS");
  } else {
    common::log_err("Platform", "music players are simulated: " + no_session_bus);
  }
  if (auto player = command_line_sound_player()) parts.sounds = std::move(player);
  // Asked only when a dictation opens the microphone or the settings list
  // the devices; without a sound server those find no device.
  parts.audio = pulse_audio_host();
  // The computer's audio for recordings: the default output's monitor,
  // asked for only when a recording or the permission rows want it.
  parts.system_audio = pulse_system_audio();
  // What the desktop really allows, so that the setup screen asks only for
  // what is missing.
  parts.permissions = linux_permissions(parts.audio, on_x11);

  return std::make_shared<Desktop>(std::move(parts));
}

}  // namespace platform
