// The program's own IPC commands: the entry point the shell calls for every
// call a page makes that is not an extension command, and the few command
// bodies that live in the dispatching layer itself. The table of commands is
// shell/command_table.cpp; how an area adds one is in shell/dispatcher.h.
#pragma once

#include <optional>

#include "host/app.h"
#include "shell/dispatcher.h"

namespace shell {

// Main thread (the shell's invoke handler). Answers every call exactly once;
// an unknown name is answered "command <name> not found".
void dispatch_command(host::App& app, host::Invocation call, host::Responder reply);

// The overlay's click-through region, in the overlay page's coordinates
// (viewport_height: the page's height when it was sent).
struct VisualizerHitRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_height = 0;
  bool operator==(const VisualizerHitRegion&) const = default;
};
// The last region set_visualizer_hit_region stored (nothing: none). Any thread;
// the overlay's click-through pass reads it on the main thread.
std::optional<VisualizerHitRegion> visualizer_hit_region();

namespace commands {

// Bodies of the dispatching layer (all sync).
ipc::Answer quit_app(const ipc::Call& call);                   // exit code 0, then null
ipc::Answer clear_follow_up(const ipc::Call& call);            // -> null
ipc::Answer record_dictation_mark(const ipc::Call& call);      // {name} -> null
ipc::Answer set_visualizer_hit_region(const ipc::Call& call);  // {region: record or null} -> null
ipc::Answer speed_test_vpn_active(const ipc::Call& call);      // -> bool
// The meeting application whose window can be read for speaker names, or
// null. Reading other windows needs screen capture, which this desktop does
// not grant the program, so the answer is null.
ipc::Answer meeting_screen_hints_app(const ipc::Call& call);   // -> string or null

ipc::Type visualizer_hit_region_type();

}  // namespace commands
}  // namespace shell
