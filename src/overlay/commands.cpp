/*
 * Turns the front end's calls into work on the overlay's state, its windows and the permission
 * rows, and lists each call with its argument and answer types. Quick bodies answer on the calling
 * thread. The permission bodies hand their call and reply to the blocking pool and answer from
 * there. Glass and notch work is posted to the main loop, so those bodies answer before the work
 * has run. No state is kept here: the pill's state is what state(app) returns. The record types
 * must name the same keys the bodies and the JSON readers look up.
 */
#include "overlay/commands.h"

#include <nlohmann/json.hpp>

#include "common/log.h"

#include "host/main_loop.h"
#include "host/runtime.h"
#include "overlay/glass.h"
#include "overlay/permission_guide.h"
#include "overlay/permissions.h"
#include "overlay/placement.h"

namespace overlay::commands {

using ipc::Answer;
using ipc::Call;

ipc::Type visualizer_glass_region_type() {
  using namespace ipc;
  return t::record({{"id", t::text()},
                    {"x", t::number()},
                    {"y", t::number()},
                    {"width", t::number()},
                    {"height", t::number()},
                    {"viewportHeight", t::number()},
                    {"cornerRadius", t::number()}});
}

Answer close_permission_guide(const Call& call) {
  // The qualified name is needed: inside this namespace the bare name finds the command body
  // itself, not the overlay's function.
  overlay::close_permission_guide(call.flag("returnToSorvane"));
  return nlohmann::json(nullptr);
}

void get_platform_permissions_status(Call call, ipc::Reply reply) {
  // The function returns before the task runs, so the task takes over both the call and the reply.
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    reply.ordered(to_json(platform_permission_rows(call.app())));
  });
}

void request_platform_permission(Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    // A failed request answers with its error and stops. After a successful one the rows are read
    // again, so the page gets the statuses as they stand after the request, in the same shape as
    // get_platform_permissions_status gives.
    if (auto st = advance_macos_permission(call.app(), call.text("permissionId")); !st) return reply(st.take_error());
    reply.ordered(to_json(platform_permission_rows(call.app())));
  });
}

Answer set_visualizer_glass_regions(const Call& call) {
  // Parsed before posting, because the posted task outlives this call and must own its list; the
  // application is carried only as a pointer.
  auto regions = glass_regions_from_json(call.value("regions"));
  host::post_to_main([target = &call.app(), regions = std::move(regions)] {
    // The page has already been answered by the time this runs, so a failure can only be logged.
    // The true returned below means the update was queued, not that glass is showing.
    if (auto st = sync_visualizer_native_glass(*target, regions); !st) {
      common::write_err_line("[VisualizerGlass] " + st.error().message);
    }
  });
  return nlohmann::json(true);
}

Answer set_visualizer_interactive(const Call& call) {
  // This runs on the calling thread, unlike the glass update, so a failure still reaches the page
  // as the command's error.
  if (auto st = state(call.app()).regions().set_interactive(call.app(), call.flag("interactive")); !st) {
    return st.take_error();
  }
  return nlohmann::json(nullptr);
}

Answer system_settings_open(const Call& call) { return nlohmann::json(overlay::system_settings_open(call.app())); }

ipc::OrderedAnswer visualizer_layout(const Call& call) { return to_json(state(call.app()).visualizer_layout()); }

Answer visualizer_notch_busy(const Call& call) {
  // The flag is read while the call is still at hand and captured by value; only the notch change
  // itself waits for the main loop.
  host::post_to_main([target = &call.app(), busy = call.flag("busy")] { lend_notch(*target, busy); });
  return nlohmann::json(nullptr);
}

ipc::Type visualizer_hit_region_type() {
  return ipc::t::record({{"x", ipc::t::number()},
                         {"y", ipc::t::number()},
                         {"width", ipc::t::number()},
                         {"height", ipc::t::number()},
                         {"viewportHeight", ipc::t::number()}});
}

ipc::Answer set_visualizer_hit_region(const ipc::Call& call) {
  const auto& region = call.value("region");
  std::optional<VisualizerHitRegion> next;
  // A null region leaves next empty, and that empty value is handed to the state as "no region".
  if (!region.is_null()) {
    next = VisualizerHitRegion{region["x"].get<double>(), region["y"].get<double>(), region["width"].get<double>(),
                               region["height"].get<double>(), region["viewportHeight"].get<double>()};
  }
  state(call.app()).store_visualizer_hit_region(next);
  return nlohmann::json(nullptr);
}

ipc::Type visualizer_layout_type() {
  using namespace ipc;
  return t::record({{"notch", t::boolean()},
                    {"notchWidth", t::number()},
                    {"barHeight", t::number()},
                    {"topTaken", t::boolean()}});
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  // A structured binding must name every member of RowParams in order, so a member added there
  // needs a name here too, although these rows use only app.
  const auto [app, state, window, request, id] = RowParams{};
  // The permission rows {id, status, required, detail}, in the page's order.
  const Type permission_rows = t::list(
      t::record({{"id", t::text()},
                 {"status", t::one_of({"granted", "notDetermined", "denied", "relaunchRequired"})},
                 {"required", t::boolean()},
                 {"detail", t::text()}}));
  // The two rows without Run::Sync are the ones whose bodies take a Reply and answer from the
  // blocking pool. The others return their answer directly.
  return {
      {"close_permission_guide", Run::Sync, {app, arg("returnToSorvane", t::boolean())},
       close_permission_guide, t::null(), {"permission-guide"}},
      {"get_platform_permissions_status", {app}, get_platform_permissions_status, permission_rows,
       {"permission-guide"}},
      {"request_platform_permission", {app, arg("permissionId", t::text())}, request_platform_permission,
       permission_rows},
      {"set_visualizer_glass_regions", Run::Sync,
       {app, arg("regions", t::list(visualizer_glass_region_type()))},
       set_visualizer_glass_regions, t::boolean(), {"visualizer"}},
      {"set_visualizer_hit_region", Run::Sync, {arg("region", t::optional(visualizer_hit_region_type()))},
       set_visualizer_hit_region, t::null(), {"visualizer"}},
      {"set_visualizer_interactive", Run::Sync, {app, arg("interactive", t::boolean())},
       set_visualizer_interactive, t::null(), {"visualizer"}},
      {"system_settings_open", Run::Sync, {app}, system_settings_open, t::boolean(), {"permission-guide"}},
      {"visualizer_layout", Run::Sync, {app}, visualizer_layout, visualizer_layout_type(), {"visualizer"}},
      {"visualizer_notch_busy", Run::Sync, {app, arg("busy", t::boolean())}, visualizer_notch_busy, t::null(),
       {"visualizer"}},
  };
}

}  // namespace overlay::commands
