// Where to save a file, as the person chooses it.
//
//   auto chosen = host::choose_save_path(app, call.window(), {"Q3 plan - budget.pdf", "PDF", "pdf"});
//   if (!chosen) ...          // neither the desktop nor the page could ask
//   else if (!*chosen) ...    // cancelled
//
// The desktop's save dialog (platform/save_dialog.h) asks first. Where the
// desktop has none ("dialog_unavailable": no portal answers), the pages of
// `window` draw one (the "dialog" extension, host/extensions.h). Errors are
// those of the desktop's dialog ("dialog_failed") or "dialog_unavailable" when
// no page of the window listens either.
//
// Blocks for as long as the person takes: the blocking pool, never the main
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/save_dialog.h"

namespace host {

class App;

// To the pages of the window that must draw the dialog: {id, fileName,
// filterName, extension, folder} (host/extensions.h, "dialog").
inline constexpr std::string_view SAVE_DIALOG_EVENT = "save-dialog";

common::Result<std::optional<std::filesystem::path>> choose_save_path(App& app, const std::string& window,
                                                                      const platform::SaveDialogRequest& request);

}  // namespace host
