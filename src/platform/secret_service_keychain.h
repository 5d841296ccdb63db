// The keychain on the desktop's Secret Service (GNOME Keyring, KWallet and
// others speak it over D-Bus), through libsecret. platform::linux_desktop
// chooses it; everything else reaches it as app.desktop().keychain().
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/keychain.h"

namespace platform {

// A keychain on the Secret Service when one answers within `probe_budget`;
// otherwise nothing, with the reason in *why_not. Each call of the keychain
// is given up after 30 s (a locked collection may wait on the user) and then
// fails with "keychain_unavailable". Builds without libsecret always answer
// nothing.
std::unique_ptr<Keychain> open_secret_service_keychain(std::chrono::milliseconds probe_budget,
                                                       std::string* why_not);

}  // namespace platform
