// Visual-effect (vibrancy) views behind a window's content: the system's
// blurred backdrop that translucent pages sit on.
//
//   platform::EffectView view;
//   view.material = 6;                       // the system's material number
//   view.corner_radius = 8;
//   view.tag = MY_TAG;
//   auto& effects = app.desktop().visual_effects();
//   effects.remove_effect_views("main", MY_TAG);   // the earlier one, if any
//   effects.add_effect_view("main", view);
//
// Main thread only on the desktop (views belong to the main thread); callers
// check before calling. Windows are named by their label.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"

namespace platform {

struct EffectView {
  int material = 0;                  // the system's material number (6 popover, 13 HUD window, ...)
  bool active = true;                // drawn as active whatever the window's focus
  bool blend_behind_window = true;   // blurs what lies behind the window, not the window's own content
  bool fills_content = true;         // the content view's bounds, resizing with it in both directions
  double corner_radius = 0;          // points; 0 = square corners
  int tag = 0;                       // the owner's mark, to find its own views again
  // When not fills_content: the view's rectangle in the content view's own
  // coordinates (origin at its bottom-left corner, y upwards).
  Rect frame;
  double alpha = 1.0;
  bool operator==(const EffectView&) const = default;
};

class VisualEffects {
 public:
  virtual ~VisualEffects() = default;
  // Places the view below every other subview of the window's content view.
  // Fails with "no_native_view" when the window has no native content view,
  // "effect_view_failed" when the system refuses the view.
  virtual common::Status add_effect_view(const std::string& window, const EffectView& view) = 0;
  // Removes the window's effect views carrying `tag`; answers how many went.
  virtual size_t remove_effect_views(const std::string& window, int tag) = 0;
  // Gives the window's first effect view carrying `tag` a new frame, material
  // and state (alpha 1; its corner radius stays). Fails with "no_effect_view"
  // when the window has none with that tag.
  virtual common::Status update_effect_view(const std::string& window, int tag, const Rect& frame, int material,
                                            bool active) = 0;
  // The window's effect views, bottom first.
  virtual std::vector<EffectView> effect_views(const std::string& window) const = 0;
};

}  // namespace platform
