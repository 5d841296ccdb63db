// The shell's extensions that start-up registers, one factory each. Each
// lives in host/ext/<name>.cpp; an extension whose behaviour is not part of
// the program yet answers its page commands with an error that says so.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app.h"
#include "platform/global_shortcuts.h"
#include "platform/save_dialog.h"

namespace host {

std::shared_ptr<Extension> autostart_extension();   // "autostart": launch at login
std::shared_ptr<Extension> store_extension();       // "store": key-value settings files
std::shared_ptr<Extension> opener_extension();      // "opener": web addresses and files
std::shared_ptr<Extension> positioner_extension();  // "positioner": windows at the status icon
std::shared_ptr<Extension> updater_extension();     // "updater": update feed and install
std::shared_ptr<Extension> panels_extension();      // "panels": non-activating floating panels

// "global-shortcut": system-wide shortcuts of the running application. Core
// code registers combinations through it; every press and release of one of
// them reaches the one handler given at creation, on the main thread, in the
// order they happened.
//
//   app.add_extension(host::global_shortcut_extension(handle_global_shortcut));
//   auto gs = host::global_shortcuts_of(app);                 // nullptr until added
//   auto shortcut = gs->parse("Option+Space");
//   if (shortcut) gs->register_shortcut(*shortcut);
using GlobalShortcutHandler = std::function<void(App&, const platform::Shortcut&, platform::ShortcutState)>;
class GlobalShortcutExtension : public Extension {
 public:
  // The facility's parser and registry (platform/global_shortcuts.h), with
  // its error codes and messages. Any thread.
  virtual common::Result<platform::Shortcut> parse(std::string_view text) const = 0;
  virtual common::Status register_shortcut(const platform::Shortcut& shortcut) = 0;
  virtual common::Status unregister_shortcut(const platform::Shortcut& shortcut) = 0;
};
std::shared_ptr<GlobalShortcutExtension> global_shortcut_extension(GlobalShortcutHandler handler);
std::shared_ptr<GlobalShortcutExtension> global_shortcuts_of(App& app);

// "autostart": the launch agent that older builds used to start at login, the
// file "~/Library/LaunchAgents/<product name>.plist". The program never
// enables it any more; it only looks for a leftover one and removes it. Any
// thread; errors: "no_home" (HOME unset), "launch_agent_unreadable",
// "launch_agent_not_removed" with the system's reason.
class AutostartExtension : public Extension {
 public:
  virtual common::Result<bool> is_enabled(App& app) = 0;  // the file exists
  virtual common::Status disable(App& app) = 0;           // removes it; absent counts as done
};
std::shared_ptr<AutostartExtension> autostart_of(App& app);

// "dialog": the save dialog a page draws where the desktop has none
// (host/save_panel.h says when). The core asks the window's pages with the
// event "save-dialog" {id, fileName, filterName, extension, folder}; the page
// that shows it answers with these commands, each for that id only:
//   plugin:dialog|save_pending                       -> the window's open request (as the event) or null
//   plugin:dialog|save_choose {id, folder, fileName, replace}
//       -> {"chosen": path}, or {"replace": file name} when that file exists
//          and `replace` is not true: the page asks, then sends it again with
//          replace true. The extension is made the filter's before that check
//          ("notes.final" -> "notes.pdf"), so the question names the file that
//          would be written. A folder that is not an existing directory, or a
//          file name that is empty, "." or "..", or holds "/", is refused with
//          a sentence for the page.
//   plugin:dialog|save_cancel {id}                   -> null
//   plugin:dialog|open {title?, filters?: [{name, extensions}], multiple?, directory?}
//       (or the same inside "options") -> the chosen file's absolute path, or
//          null when the person cancelled. The desktop's open dialog
//          (platform/open_dialog.h) for one file: "multiple" or "directory"
//          true is refused, and so is an extension that is not letters and
//          digits. A desktop without one answers a sentence that says so.
// The page's message dialog is not available yet.
class DialogExtension : public Extension {
 public:
  // Asks the pages of `window` and waits for the answer: the chosen path, or
  // nothing when the person cancelled or the window's pages went away for
  // good (none listening for 3 s). Error "dialog_unavailable" when no page of
  // the window listens. Blocking: the blocking pool.
  virtual common::Result<std::optional<std::filesystem::path>> ask_page(App& app, const std::string& window,
                                                                        const platform::SaveDialogRequest& request) = 0;
};
std::shared_ptr<DialogExtension> dialog_extension();
std::shared_ptr<DialogExtension> dialog_of(App& app);

// An extension that exists (it can be registered and named) but whose page
// commands are not available yet.
std::shared_ptr<Extension> placeholder_extension(std::string name);

}  // namespace host
