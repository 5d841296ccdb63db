// The overlay's IPC command bodies (rows in shell/command_table.cpp). The
// overlay panel, its glass and click-through regions and the permission rows
// come with the overlay subsystem; until then these answer
// "<name> is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace overlay::commands {

// One glass rectangle {id, x, y, width, height, viewportHeight, cornerRadius}.
shell::ipc::Type visualizer_glass_region_type();

shell::ipc::Answer close_permission_guide(const shell::ipc::Call& call);           // {returnToSorvane} -> null
shell::ipc::Answer get_platform_permissions_status(const shell::ipc::Call& call);  // async -> statuses
shell::ipc::Answer request_platform_permission(const shell::ipc::Call& call);      // async {permissionId} -> statuses
shell::ipc::Answer panic_reset_overlay(const shell::ipc::Call& call);              // -> null
shell::ipc::Answer set_visualizer_glass_regions(const shell::ipc::Call& call);     // {regions} -> bool
shell::ipc::Answer set_visualizer_interactive(const shell::ipc::Call& call);       // {interactive} -> null
shell::ipc::Answer system_settings_open(const shell::ipc::Call& call);             // -> bool
shell::ipc::Answer visualizer_layout(const shell::ipc::Call& call);                // -> VisualizerLayout
shell::ipc::Answer visualizer_notch_busy(const shell::ipc::Call& call);            // {busy} -> null

}  // namespace overlay::commands
