#include "overlay/commands.h"

#include <nlohmann/json.hpp>

#include "dictation/dictation_state.h"
#include "overlay/placement.h"

namespace overlay::commands {

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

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

Answer close_permission_guide(const Call& call) { return not_available_yet(call); }
Answer get_platform_permissions_status(const Call& call) { return not_available_yet(call); }
Answer request_platform_permission(const Call& call) { return not_available_yet(call); }
Answer panic_reset_overlay(const Call& call) {
  dictation::execute_overlay_panic_reset(call.app());
  return nlohmann::json(nullptr);
}
Answer set_visualizer_glass_regions(const Call& call) { return not_available_yet(call); }
Answer set_visualizer_interactive(const Call& call) { return not_available_yet(call); }
Answer system_settings_open(const Call& call) { return not_available_yet(call); }
Answer visualizer_layout(const Call& call) { return not_available_yet(call); }
Answer visualizer_notch_busy(const Call& call) { return not_available_yet(call); }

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
  if (!region.is_null()) {
    next = VisualizerHitRegion{region["x"].get<double>(), region["y"].get<double>(), region["width"].get<double>(),
                               region["height"].get<double>(), region["viewportHeight"].get<double>()};
  }
  state(call.app()).store_visualizer_hit_region(next);
  return nlohmann::json(nullptr);
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"close_permission_guide", Run::Sync, {app, arg("returnToSorvane", t::boolean())},
       close_permission_guide, t::null()},
      {"get_platform_permissions_status", Run::Async, {app}, get_platform_permissions_status, t::list(t::json())},
      {"request_platform_permission", Run::Async, {app, arg("permissionId", t::text())},
       request_platform_permission, t::list(t::json())},
      {"panic_reset_overlay", Run::Sync, {app}, panic_reset_overlay, t::null()},
      {"set_visualizer_glass_regions", Run::Sync,
       {app, arg("regions", t::list(visualizer_glass_region_type()))},
       set_visualizer_glass_regions, t::boolean()},
      {"set_visualizer_hit_region", Run::Sync, {arg("region", t::optional(visualizer_hit_region_type()))},
       set_visualizer_hit_region, t::null()},
      {"set_visualizer_interactive", Run::Sync, {app, arg("interactive", t::boolean())},
       set_visualizer_interactive, t::null()},
      {"system_settings_open", Run::Sync, {}, system_settings_open, t::boolean()},
      {"visualizer_layout", Run::Sync, {app}, visualizer_layout},
      {"visualizer_notch_busy", Run::Sync, {app, arg("busy", t::boolean())}, visualizer_notch_busy, t::null()},
  };
}

}  // namespace overlay::commands
