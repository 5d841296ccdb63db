#include "shell/chrome.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/window.h"
#include "platform/application.h"
#include "platform/visual_effects.h"
#include "host/settings.h"

namespace shell {
namespace {

// Marks the effect views this module adds, so a later application finds and
// replaces them and leaves any other view alone.
constexpr int CHROME_VIEW_TAG = 0x43484d;
constexpr double POPOVER_CORNER_RADIUS = 8;

double clamp_unit(double t) { return std::clamp(t, 0.0, 1.0); }

}  // namespace

void sync_macos_activation_policy(host::App& app, bool show_in_dock) {
  // Decided where it is applied: the visibility read is then the one the
  // policy lands on, even when "main" hid or showed since the call. On the
  // main thread it happens at once; from elsewhere it is queued, never waited for.
  host::run_on_main([show_in_dock, desktop = app.desktop_handle()] {
    bool accessory = !show_in_dock;
    if (auto main = host::get_window("main")) {
      if (auto visible = main->is_visible()) accessory = !(show_in_dock || *visible);
    }
    desktop->application().set_activation_policy(accessory ? platform::ActivationPolicy::Accessory
                                                           : platform::ActivationPolicy::Regular);
  });
}

ChromeMaterials chrome_materials(std::string_view theme, double transparency) {
  const double t = clamp_unit(transparency);
  if (theme == "highContrast") return {MATERIAL_HUD_WINDOW, MATERIAL_HUD_WINDOW};
  if (theme == "light") {
    if (t < 0.38) return {MATERIAL_CONTENT_BACKGROUND, MATERIAL_CONTENT_BACKGROUND};
    if (t < 0.72) return {MATERIAL_WINDOW_BACKGROUND, MATERIAL_MENU};
    return {MATERIAL_POPOVER, MATERIAL_POPOVER};
  }
  if (t < 0.35) return {MATERIAL_UNDER_WINDOW_BACKGROUND, MATERIAL_WINDOW_BACKGROUND};
  if (t < 0.65) return {MATERIAL_SIDEBAR, MATERIAL_MENU};
  return {MATERIAL_POPOVER, MATERIAL_POPOVER};
}

SyncWindowChromePayload load_saved_window_chrome(host::App&) {
  auto stored = host::stored_setting("appearanceChromeTheme");
  std::string theme = "dark";
  if (stored && stored->is_string() && (*stored == "dark" || *stored == "highContrast")) {
    theme = stored->get<std::string>();
  }
  return {theme, 1.0};
}

void apply_native_window_chrome(host::App& app, std::string_view theme, double transparency) {
  // Views belong to the main thread; elsewhere nothing may be added.
  if (!host::on_main_thread()) return;
  const ChromeMaterials materials = chrome_materials(theme, transparency);
  struct Target {
    const char* label;
    int material;
    double corner_radius;
  };
  const Target targets[] = {{"tray-popover", materials.tray_popover, POPOVER_CORNER_RADIUS},
                            {"main", materials.main, 0}};
  auto& effects = app.desktop().visual_effects();
  for (const auto& target : targets) {
    if (!host::get_window(target.label)) continue;
    effects.remove_effect_views(target.label, CHROME_VIEW_TAG);
    platform::EffectView view;
    view.material = target.material;
    view.corner_radius = target.corner_radius;
    view.tag = CHROME_VIEW_TAG;
    (void)effects.add_effect_view(target.label, view);  // a refused view leaves the window without one
  }
}

namespace commands {

ipc::Answer sync_native_window_chrome(const ipc::Call& call) {
  apply_native_window_chrome(call.app(), call.text("chromeTheme"), clamp_unit(call.number("transparency")));
  return nlohmann::json(nullptr);
}

}  // namespace commands
}  // namespace shell
