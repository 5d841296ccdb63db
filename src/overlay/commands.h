// The overlay's IPC command bodies and rows: the pill's layout and notch
// lending, click-through regions and glass, the permission rows and requests
// and the permission guide. The panic reset answers "<name> is not available
// yet." until it comes.
#pragma once

#include "ipc/dispatcher.h"

namespace overlay::commands {

// One glass rectangle {id, x, y, width, height, viewportHeight, cornerRadius}.
ipc::Type visualizer_glass_region_type();

ipc::Answer close_permission_guide(const ipc::Call& call);           // {returnToSorvane} -> null
void get_platform_permissions_status(ipc::Call call, ipc::Reply reply);  // blocking pool -> statuses
void request_platform_permission(ipc::Call call, ipc::Reply reply);      // blocking pool {permissionId} -> statuses
ipc::Answer set_visualizer_glass_regions(const ipc::Call& call);     // {regions} -> bool
ipc::Answer set_visualizer_interactive(const ipc::Call& call);       // {interactive} -> null
ipc::Answer system_settings_open(const ipc::Call& call);             // -> bool
ipc::OrderedAnswer visualizer_layout(const ipc::Call& call);         // -> VisualizerLayout
ipc::Answer visualizer_notch_busy(const ipc::Call& call);            // {busy} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();
// {notch, notchWidth, barHeight, topTaken}: the pill's layout.
ipc::Type visualizer_layout_type();

ipc::Type visualizer_hit_region_type();
ipc::Answer set_visualizer_hit_region(const ipc::Call& call);  // {region: record or null} -> null

}  // namespace overlay::commands
