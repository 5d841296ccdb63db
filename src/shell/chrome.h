// Two native duties of the shell: the Dock policy (whether the program shows
// a Dock icon) and the window chrome (the system's blurred backdrop behind the
// pages of "main" and "tray-popover").
//
//   shell::sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
//   shell::apply_native_window_chrome(app, "highContrast", 1.0);   // main thread
//
// With "showInDock" on the program always has a Dock icon; with it off, only
// while "main" is visible.
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace host {
class App;
}

namespace shell {

// Any thread, never blocks: the policy is decided and applied on the main
// thread, at once when called there, else queued behind the main thread's
// current work (never waited for). Accessory (no Dock icon) when
// `show_in_dock` is off and "main" is not visible; "main" missing or its
// visibility unreadable counts as not visible.
void sync_macos_activation_policy(host::App& app, bool show_in_dock);

// The window chrome theme and transparency, as the main window sends them.
struct SyncWindowChromePayload {
  std::string chrome_theme;  // "dark", "highContrast", "light" or anything else (dark)
  double transparency = 1;   // clamped to 0..1 before use
};

// The system's visual-effect materials used here.
inline constexpr int MATERIAL_MENU = 5;
inline constexpr int MATERIAL_POPOVER = 6;
inline constexpr int MATERIAL_SIDEBAR = 7;
inline constexpr int MATERIAL_WINDOW_BACKGROUND = 12;
inline constexpr int MATERIAL_HUD_WINDOW = 13;
inline constexpr int MATERIAL_CONTENT_BACKGROUND = 18;
inline constexpr int MATERIAL_UNDER_WINDOW_BACKGROUND = 21;

struct ChromeMaterials {
  int main = 0;
  int tray_popover = 0;
  bool operator==(const ChromeMaterials&) const = default;
};
// The materials of the two windows: "highContrast" first, then "light"
// (exactly), every other theme the dark ones; thresholds are strict
// "less than" (dark 0.35 and 0.65, light 0.38 and 0.72). Pure.
ChromeMaterials chrome_materials(std::string_view theme, double transparency);

// "appearanceChromeTheme" when it is "dark" or "highContrast", else "dark";
// transparency always 1. Any thread.
SyncWindowChromePayload load_saved_window_chrome(host::App& app);

// Replaces the effect view behind "tray-popover" (corner radius 8), then
// "main" (square), with the materials above. A window that does not exist is
// skipped and a refused view dropped; nothing is logged. Main thread only: a
// call from another thread changes nothing.
void apply_native_window_chrome(host::App& app, std::string_view theme, double transparency);

namespace commands {
// sync_native_window_chrome {chromeTheme, transparency} -> null (sync).
ipc::Answer sync_native_window_chrome(const ipc::Call& call);
}  // namespace commands

}  // namespace shell
