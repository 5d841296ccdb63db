// The desktop's open-file dialog: asks the person for one existing file to
// read, such as a recording to import.
//
//   platform::OpenDialogRequest ask{.title = "Import a recording",
//                                   .filters = {{"Audio or video", {"m4a", "mp3", "wav"}}}};
//   auto chosen = app.desktop().open_dialog().choose(ask);   // blocks until they answer
//   if (!chosen) ...                       // "dialog_unavailable": no dialog on this desktop
//   else if (!*chosen) ...                 // cancelled, or not a local file
//
// A Linux desktop asks the XDG desktop portal's FileChooser (OpenFile) over
// the session bus (platform/linux/portal_save_dialog.h), which GNOME, KDE and
// other desktops answer with their own dialog; tests script a simulated one
// (platform/sim/open_dialog_sim.h). Filters match extensions in either case.
//
// choose() blocks for as long as the person takes: call it on the blocking
// pool, never on the main thread. Any thread; calls may overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

struct FileFilter {
  std::string name;                     // "Audio or video"
  std::vector<std::string> extensions;  // without the dot: "m4a"
};

struct OpenDialogRequest {
  std::string title;               // the dialog's title; "" lets the desktop choose
  std::vector<FileFilter> filters; // the first is chosen at first; none: every file
};

class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  // The absolute local path of the one file chosen; nothing when the person
  // cancelled or chose something that is not a local file. Errors:
  // "dialog_unavailable" (this desktop has no open dialog to show),
  // "dialog_failed".
  virtual common::Result<std::optional<std::filesystem::path>> choose(const OpenDialogRequest& request) = 0;
};

// The glob that matches `extension` in any case: "m4a" -> "*.[mM]4[aA]".
std::string case_blind_pattern(const std::string& extension);

}  // namespace platform
