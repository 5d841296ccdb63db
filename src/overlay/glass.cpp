/*
 * Keeps the pill's native blur views in step with the rectangles its page reports. The JSON list
 * becomes regions, the saved theme picks a material, and each known id is then updated, added or
 * removed under its fixed tag. The tag is the only link between calls, as no list of views is kept
 * here.
 */
#include "overlay/glass.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/settings.h"
#include "host/window.h"
#include "overlay/codes.h"

namespace overlay {
namespace {

constexpr const char* PILL = "visualizer";

// NaN compares false with everything, so the width and height tests alone would let it through;
// this check stops it first.
bool finite(const VisualizerGlassRegion& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         std::isfinite(r.viewport_height) && std::isfinite(r.corner_radius);
}

}  // namespace

std::vector<VisualizerGlassRegion> glass_regions_from_json(const nlohmann::json& regions) {
  std::vector<VisualizerGlassRegion> out;
  if (!regions.is_array()) return out;
  for (const auto& r : regions) {
    out.push_back(VisualizerGlassRegion{r.at("id").get<std::string>(), r.at("x").get<double>(), r.at("y").get<double>(),
                                        r.at("width").get<double>(), r.at("height").get<double>(),
                                        r.at("viewportHeight").get<double>(), r.at("cornerRadius").get<double>()});
  }
  return out;
}

int glass_material(std::string_view theme, double transparency) {
  const double t = std::clamp(transparency, 0.0, 1.0);
  if (theme == "highContrast") return 13;
  // For example, light at 0.5 gives 12, since it is past 0.38 but below 0.72; the same value in
  // the dark theme gives 7.
  if (theme == "light") return t < 0.38 ? 18 : (t < 0.72 ? 12 : 6);
  return t < 0.35 ? 21 : (t < 0.65 ? 7 : 6);
}

common::Status sync_visualizer_native_glass(host::App& app, const std::vector<VisualizerGlassRegion>& regions) {
  if (!host::get_window(PILL)) return common::Error(codes::VISUALIZER_UNAVAILABLE, "visualizer window not available");
  if (!host::on_main_thread()) {
    return common::Error(codes::NOT_MAIN_THREAD, "native visualizer glass must update on the main thread");
  }
  const auto stored = host::stored_setting("appearanceChromeTheme");
  const std::string theme = stored && stored->is_string() && *stored == "highContrast" ? "highContrast" : "dark";
  // Full transparency is fixed here, so the result is 13 for high contrast and 6 for everything
  // else, a missing or non-text setting included.
  const int material = glass_material(theme, 1.0);
  auto& effects = app.desktop().visual_effects();

  const std::pair<const char*, int> ids[] = {{"answer", ANSWER_GLASS_TAG}, {"spinner", SPINNER_GLASS_TAG}};
  for (const auto& [id, tag] : ids) {
    std::optional<VisualizerGlassRegion> region;
    for (const auto& r : regions) {
      if (r.id == id) {
        region = r;
        break;
      }
    }
    if (!region || !finite(*region) || region->width <= 0 || region->height <= 0) {
      effects.remove_effect_views(PILL, tag);
      continue;
    }
    // Flips y from the top edge to the bottom one: in a page 800 high, a region at y 100 with
    // height 200 starts at 800 - 100 - 200 = 500.
    const platform::Rect frame{region->x, region->viewport_height - region->y - region->height, region->width,
                               region->height};
    // Moving an existing view comes first; a new one is added only when none was updated, which
    // avoids stacking a second view under the same tag.
    if (effects.update_effect_view(PILL, tag, frame, material, true)) continue;
    platform::EffectView view;
    view.material = material;
    view.active = true;
    view.blend_behind_window = true;
    view.fills_content = false;
    view.frame = frame;
    view.corner_radius = std::max(region->corner_radius, 0.0);
    view.tag = tag;
    // Returning here ends the loop, so a failure on the answer view leaves the spinner view as it
    // was.
    if (auto st = effects.add_effect_view(PILL, view); !st) return st;
  }
  return common::ok_status();
}

}  // namespace overlay
