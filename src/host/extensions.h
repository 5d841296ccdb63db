// The shell's extensions that start-up registers, one factory each. Each
// lives in host/ext/<name>.cpp; an extension whose behaviour is not part of
// the program yet answers its page commands with an error that says so.
#pragma once

#include <memory>
#include <string>

#include "host/app.h"

namespace host {

std::shared_ptr<Extension> autostart_extension();   // "autostart": launch at login
std::shared_ptr<Extension> store_extension();       // "store": key-value settings files
std::shared_ptr<Extension> opener_extension();      // "opener": web addresses and files
std::shared_ptr<Extension> dialog_extension();      // "dialog": native dialogs
std::shared_ptr<Extension> positioner_extension();  // "positioner": windows at the status icon
std::shared_ptr<Extension> updater_extension();     // "updater": update feed and install
std::shared_ptr<Extension> panels_extension();      // "panels": non-activating floating panels
std::shared_ptr<Extension> global_shortcut_extension();  // "global-shortcut"

// An extension that exists (it can be registered and named) but whose page
// commands are not available yet.
std::shared_ptr<Extension> placeholder_extension(std::string name);

}  // namespace host
