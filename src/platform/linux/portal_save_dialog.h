// The save and open dialogs of a Linux desktop: the XDG desktop portal's
// FileChooser (org.freedesktop.portal.Desktop on the session bus), which
// GNOME, KDE and the other desktops answer with their own dialogs (the save
// dialog with its overwrite question).
//
//   parts.save_dialog = platform::portal_save_dialog();
//   parts.open_dialog = platform::portal_open_dialog();   // OpenFile: one file, no folders
//
// Each choose() opens a connection of its own to the session bus, asks
// SaveFile with the proposed name and the one filter ("PDF", "*.pdf"), and
// waits on the calling thread for the Response that the portal's own name
// sends (anybody else's is ignored): the first URI of a chosen "file://"
// address becomes the path; a cancel, or any other address, is nothing. No
// session bus, or no portal on it (nobody owns the name, or it has no
// FileChooser, or it does not answer the call within `call_limit`), is
// "dialog_unavailable" (for a save the host then asks the page; an open is
// refused with that error); a failed call or a
// Response that reports a failure is "dialog_failed".
//
// The wait for the person has no limit; destroying the dialog ends the waits
// still running (each closes its portal request and answers nothing). Any
// thread; calls may overlap.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_dialog.h"
#include "platform/save_dialog.h"

namespace platform {

std::shared_ptr<SaveDialog> portal_save_dialog(std::chrono::milliseconds call_limit = std::chrono::seconds(10));
std::shared_ptr<OpenDialog> portal_open_dialog(std::chrono::milliseconds call_limit = std::chrono::seconds(10));

// The local path of a "file://" URI ("file:///tmp/a%20b.pdf" -> "/tmp/a b.pdf";
// the host "localhost" or none); nothing for another scheme or host, a bad
// escape, or a relative path.
std::optional<std::string> local_path_of_uri(std::string_view uri);

}  // namespace platform
