// The desktop module's backends (platform/desktop_module.h answers them to
// the core): each as the core's header of the same facility describes it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "platform/linux/desktop_portals.h"
#include "platform/linux/mpris.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "platform/status_bar.h"
#include "platform/wake.h"

namespace platform::desktop {

std::unique_ptr<Keychain> secret_service_keychain(std::chrono::milliseconds probe_budget, std::string* why_not);
std::shared_ptr<WakeNotifications> logind_wake(std::string* why_not);
std::shared_ptr<StatusBar> sni_status_bar(std::string* why_not);
std::shared_ptr<SaveDialog> portal_save_dialog(std::chrono::milliseconds call_limit);
std::shared_ptr<OpenDialog> portal_open_dialog(std::chrono::milliseconds call_limit);
std::unique_ptr<MprisClient> mpris_client(std::string* why_not);
std::optional<std::string> hostnamed_pretty_name();
std::shared_ptr<GlobalShortcuts> portal_global_shortcuts(std::string* why_not);
std::shared_ptr<KeyEvents> portal_keyboard(PortalKeyboardOptions options, std::string* why_not);

}  // namespace platform::desktop
