#include "overlay/commands.h"

namespace overlay::commands {

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

shell::ipc::Type visualizer_glass_region_type() {
  using namespace shell::ipc;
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
Answer panic_reset_overlay(const Call& call) { return not_available_yet(call); }
Answer set_visualizer_glass_regions(const Call& call) { return not_available_yet(call); }
Answer set_visualizer_interactive(const Call& call) { return not_available_yet(call); }
Answer system_settings_open(const Call& call) { return not_available_yet(call); }
Answer visualizer_layout(const Call& call) { return not_available_yet(call); }
Answer visualizer_notch_busy(const Call& call) { return not_available_yet(call); }

}  // namespace overlay::commands
