// The desktop module, "sorvane-desktop.so": the backends that talk to the
// desktop's session services, the Secret Service (libsecret), logind's sleep
// signal, the status icon, the file-chooser portal, hostnamed and the music
// players (sd-bus), and GLib's settings store and markup parser (GIO). Those
// libraries and what they pull in (GLib's, libgcrypt, the compression
// libraries sd-bus brings) are a third of the shared objects the program
// would otherwise load before main, while a start without a desktop needs
// none of them. It loads through common/media_module.h (beside the
// executable, same build) the first time a backend is made where a bus can
// answer, or a GLib call is made.
//
//   auto desktop = platform::desktop_module::entry();
//   if (!desktop) return desktop.error();   // the module missing or broken: its sentence
//   auto wake = (*desktop)->logind_wake(&why_not);
//
// Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/global_shortcuts.h"
#include "platform/key_events.h"
#include "platform/keychain.h"
#include "platform/linux/desktop_portals.h"
#include "platform/linux/mpris.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "platform/status_bar.h"
#include "platform/wake.h"

namespace platform::glib_calls {
struct Table;  // platform/linux/glib_calls.h
}  // namespace platform::glib_calls

namespace platform::desktop_module {

// Answered by the module's entry "sorvane_desktop".
struct Entry {
  // The Secret Service's keychain once a service has answered within the
  // budget; nothing (the reason in why_not) otherwise or in a build without
  // libsecret.
  std::unique_ptr<Keychain> (*secret_service_keychain)(std::chrono::milliseconds probe_budget, std::string* why_not);
  // The backends of platform/linux/logind_wake.h, sni_status_bar.h,
  // portal_save_dialog.h and mpris.h, as those headers describe them.
  std::shared_ptr<WakeNotifications> (*logind_wake)(std::string* why_not);
  std::shared_ptr<StatusBar> (*sni_status_bar)(std::string* why_not);
  std::shared_ptr<SaveDialog> (*portal_save_dialog)(std::chrono::milliseconds call_limit);
  std::unique_ptr<MprisClient> (*mpris_client)(std::string* why_not);
  // hostnamed's PrettyHostname; nothing when the bus or the service does not answer.
  std::optional<std::string> (*hostnamed_pretty_name)();
  // GLib's calls (platform/linux/glib_calls.h).
  const glib_calls::Table* glib;
  // The portal's global shortcuts and keyboard (platform/linux/desktop_portals.h).
  std::shared_ptr<GlobalShortcuts> (*portal_global_shortcuts)(std::string* why_not);
  std::shared_ptr<KeyEvents> (*portal_keyboard)(PortalKeyboardOptions options, std::string* why_not);
  // The portal's open-file dialog (platform/linux/portal_save_dialog.h).
  std::shared_ptr<OpenDialog> (*portal_open_dialog)(std::chrono::milliseconds call_limit);
};

// The module's table, loading it on first use (the outcome is kept: a module
// that failed to load is not tried again); its sentence when it cannot.
common::Result<const Entry*> entry();

// Whether a bus could be there to answer: its address is given in the
// environment (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS) or its
// socket exists ($XDG_RUNTIME_DIR/bus, /run/dbus/system_bus_socket). When not,
// why_not says so in sd-bus's words, and nothing needs the module.
bool session_bus_may_answer(std::string* why_not);
bool system_bus_may_answer(std::string* why_not);
// GLib's D-Bus (libsecret) also starts a session bus of its own on an X display.
bool glib_session_bus_may_answer(std::string* why_not);

}  // namespace platform::desktop_module
