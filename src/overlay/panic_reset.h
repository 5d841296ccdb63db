// The overlay after the computer wakes (the panic reset itself is the
// dictation session's, dictation::execute_overlay_panic_reset).
//
//   overlay::clear_interaction_after_wake(app);   // the wake, after the panic reset
//   overlay::recover_visualizer_after_wake(app);  // main thread, after a wake
//
// Both do nothing in an application without the overlay's state.
#pragma once

namespace host {
class App;
}

namespace overlay {

// The pill stops taking clicks: it is no longer interactive and its click
// region is emptied (the wake takes the Escape monitor off itself, after this).
// The wake calls it after the panic reset. Any thread.
void clear_interaction_after_wake(host::App& app);

// Brings the pill back: its page is reloaded, or when the window "visualizer"
// is gone it is recreated from its configured definition ("[Wake] Recreated
// missing visualizer webview."; without one "[Wake] Visualizer window config
// is missing." on standard error and nothing more); then it is unminimised, shown, kept on top
// and click-through (errors ignored), turned into the floating panel again and
// re-placed. Main thread.
void recover_visualizer_after_wake(host::App& app);

}  // namespace overlay
