// The overlay's emergency stop and its return after the computer wakes.
//
//   overlay::execute_overlay_panic_reset(app);    // Escape, the command, the wake
//   overlay::recover_visualizer_after_wake(app);  // main thread, after a wake
//
// The panic reset moves the dictation's cancellation epoch on (work begun
// under an older epoch drops its effects), disarms the Assistant's follow-up,
// logs "[PanicReset] RESET_EPOCH bumped to <n>" and emits
// "overlay-panic-reset" {"epoch": n} to every window. Any thread; each call
// raises the epoch by exactly one.
#pragma once

namespace host {
class App;
}

namespace overlay {

void execute_overlay_panic_reset(host::App& app);

// The pill stops taking clicks: its click region is emptied and the Escape
// monitors come off. The wake calls it after the panic reset. Any thread.
void clear_interaction_after_wake(host::App& app);

// Brings the pill back: when the window "visualizer" is gone it is recreated
// from its configured definition ("[Wake] Recreated missing visualizer
// webview."; without one "[Wake] Visualizer window config is missing." on
// standard error and nothing more); then it is unminimised, shown, kept on top
// and click-through (errors ignored), turned into the floating panel again and
// re-placed. Main thread.
void recover_visualizer_after_wake(host::App& app);

}  // namespace overlay
