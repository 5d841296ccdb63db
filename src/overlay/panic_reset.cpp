/*
 * Restores the pill after a wake in two independent steps: one clears its interaction state
 * without needing a window, the other reloads or recreates the window. Both look up the overlay's
 * state first and leave quietly when there is none.
 */
#include "overlay/panic_reset.h"

#include "common/log.h"
#include "config/generated_context.h"
#include "host/app.h"
#include "host/window.h"
#include "overlay/placement.h"

namespace overlay {

void clear_interaction_after_wake(host::App& app) {
  // Not interactive, no region: the region monitor notices and ends.
  if (auto overlay = app.state<OverlayState>()) overlay->regions().clear_without_window();
}

void recover_visualizer_after_wake(host::App& app) {
  if (!app.state<OverlayState>()) return;
  auto pill = host::get_window("visualizer");
  if (pill) {
    // A page that slept may have lost its socket and timers: start it afresh.
    (void)pill->reload();
  } else {
    std::optional<host::WindowDefinition> definition;
    // The loop does not stop at a match, so with duplicate labels the last definition would be
    // used.
    for (auto& def : config::window_definitions()) {
      if (def.label == "visualizer") definition = def;
    }
    if (!definition) {
      common::log_err("Wake", "Visualizer window config is missing.");
      return;
    }
    if (auto st = host::create_window(*definition); !st) {
      common::log_err("Wake", "Failed to recreate visualizer webview: " + st.error().message);
      return;
    }
    common::log_out("Wake", "Recreated missing visualizer webview.");
    // Creation reports only a status, so the window is looked up again by its label.
    pill = host::get_window("visualizer");
    if (!pill) return;
  }
  (void)pill->unminimize();
  (void)pill->show();
  (void)pill->set_always_on_top(true);
  (void)pill->set_ignore_cursor_events(true);
  // Done on both paths, because a recreated window has not been through the module's setup.
  setup_visualizer_panel(app);
  update_pill_position(app);
}

}  // namespace overlay
