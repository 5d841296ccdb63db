// Native glass behind the overlay's answer panel: the page reports the
// rectangles of its glass elements ("answer", "spinner") and the core keeps
// one blurred effect view behind the page for each, found again by its tag.
//
//   auto regions = overlay::glass_regions_from_json(call.value("regions"));
//   host::post_to_main([&app, regions] { (void)overlay::sync_visualizer_native_glass(app, regions); });
//
// Rectangles are in the page's coordinates (points from its top-left corner,
// with the page's height when measured); the views are placed in the
// content view's bottom-up coordinates. The material follows the saved window
// appearance ("appearanceChromeTheme").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace host {
class App;
}

namespace overlay {

struct VisualizerGlassRegion {
  std::string id;  // "answer" or "spinner"; others are ignored
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_height = 0;
  double corner_radius = 0;  // negative counts as 0
};

inline constexpr int ANSWER_GLASS_TAG = 91376301;
inline constexpr int SPINNER_GLASS_TAG = 91376302;

// The list as the command's argument carries it (records already checked).
std::vector<VisualizerGlassRegion> glass_regions_from_json(const nlohmann::json& regions);

// The effect material for the window appearance (theme, transparency
// clamped to 0..1): high contrast gets the HUD material; light and dark go
// from the most see-through material to the popover one as transparency rises.
int glass_material(std::string_view theme, double transparency);

// Creates, moves or removes the tagged views to match the list: per id the
// first region counts; none, a non-finite number or no area removes that id's
// view; an existing view keeps the corner radius it was made with. Errors:
// "visualizer window not available", "native visualizer glass must update on
// the main thread".
common::Status sync_visualizer_native_glass(host::App& app, const std::vector<VisualizerGlassRegion>& regions);

}  // namespace overlay
