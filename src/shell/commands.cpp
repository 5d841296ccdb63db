#include "shell/commands.h"

#include <mutex>

#include "assistant/speed_test.h"
#include "dictation/dictation_timing.h"
#include "dictation/follow_up.h"
#include "shell/command_table.h"

namespace shell {
namespace {

// Guards VISUALIZER_HIT_REGION. Written only by set_visualizer_hit_region (main
// thread); read by the overlay's click-through pass. Held only for the copy.
std::mutex VISUALIZER_HIT_REGION_MUTEX;
std::optional<VisualizerHitRegion> VISUALIZER_HIT_REGION;

}  // namespace

void dispatch_command(host::App& app, host::Invocation call, host::Responder reply) {
  const std::string name = call.command;
  if (!ipc::dispatch(command_table(), app, std::move(call), reply)) reply.error("command " + name + " not found");
}

std::optional<VisualizerHitRegion> visualizer_hit_region() {
  std::lock_guard<std::mutex> lock(VISUALIZER_HIT_REGION_MUTEX);
  return VISUALIZER_HIT_REGION;
}

namespace commands {

ipc::Type visualizer_hit_region_type() {
  return ipc::t::record({{"x", ipc::t::number()},
                         {"y", ipc::t::number()},
                         {"width", ipc::t::number()},
                         {"height", ipc::t::number()},
                         {"viewportHeight", ipc::t::number()}});
}

ipc::Answer quit_app(const ipc::Call& call) {
  // The exit runs through the run events once this answer is on its way; the
  // page may never see the answer.
  call.app().exit(0);
  return nlohmann::json(nullptr);
}

ipc::Answer clear_follow_up(const ipc::Call&) {
  dictation::clear_follow_up();
  return nlohmann::json(nullptr);
}

ipc::Answer record_dictation_mark(const ipc::Call& call) {
  namespace timing = dictation::dictation_timing;
  timing::mark_dynamic(timing::current_session(), call.text("name"));
  return nlohmann::json(nullptr);
}

ipc::Answer set_visualizer_hit_region(const ipc::Call& call) {
  const auto& region = call.value("region");
  std::optional<VisualizerHitRegion> next;
  if (!region.is_null()) {
    next = VisualizerHitRegion{region["x"].get<double>(), region["y"].get<double>(), region["width"].get<double>(),
                               region["height"].get<double>(), region["viewportHeight"].get<double>()};
  }
  std::lock_guard<std::mutex> lock(VISUALIZER_HIT_REGION_MUTEX);
  VISUALIZER_HIT_REGION = next;
  return nlohmann::json(nullptr);
}

ipc::Answer speed_test_vpn_active(const ipc::Call&) {
  return nlohmann::json(assistant::speed_test::speed_test_vpn_active());
}

ipc::Answer meeting_screen_hints_app(const ipc::Call&) { return nlohmann::json(nullptr); }

}  // namespace commands
}  // namespace shell
