// The desktop's save dialog: asks the person where to save one file.
//
//   platform::SaveDialogRequest ask{"Q3 plan - budget.pdf", "PDF", "pdf"};
//   auto chosen = app.desktop().save_dialog().choose(ask);   // blocks until they answer
//   if (!chosen) ...                       // "dialog_unavailable": no dialog on this desktop
//   else if (!*chosen) ...                 // cancelled, or not a local file
//   auto path = platform::with_extension(**chosen, "pdf");   // "notes.final" -> "notes.pdf"
//
// A Linux desktop asks the XDG desktop portal's FileChooser over the session
// bus (platform/linux/portal_save_dialog.h), which GNOME, KDE and other
// desktops answer with their own dialog; tests script a simulated one
// (platform/sim/save_dialog_sim.h). Where no portal answers, the host asks the
// page instead (host/save_panel.h).
//
// choose() blocks for as long as the person takes: call it on the blocking
// pool, never on the main thread. Any thread; calls may overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

struct SaveDialogRequest {
  std::string file_name;    // proposed in the name field
  std::string filter_name;  // the one filter's name ("PDF")
  std::string extension;    // its one extension, without the dot ("pdf")
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The absolute local path chosen; nothing when the person cancelled or
  // chose something that is not a local file. Errors: "dialog_unavailable"
  // (this desktop has no save dialog to show), "dialog_failed".
  virtual common::Result<std::optional<std::filesystem::path>> choose(const SaveDialogRequest& request) = 0;
};

// `path` with the extension `extension` (no dot): unchanged when its last
// extension already is that one ignoring ASCII case ("Notes.PDF" stays);
// otherwise its last extension is replaced ("notes.final" -> "notes.pdf") or,
// without one, added ("notes" -> "notes.pdf"). A name that only starts with a
// dot (".pdf") has no extension.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace platform
