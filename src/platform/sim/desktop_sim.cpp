#include "platform/sim/desktop_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/install.h"
#include "platform/sim/sim.h"

namespace platform::sim {
namespace {

// The facilities are still one instance each in this process; the handles
// do not own them.
template <typename T>
std::shared_ptr<T> unowned(T& facility) {
  return std::shared_ptr<T>(&facility, [](T*) {});
}

class ProcessSimDesktop final : public SimDesktop {
 public:
  nlohmann::json dump() const override { return sim::dump(); }
  common::Status apply_control(const nlohmann::json& control) override { return sim::apply_control(control); }
};

}  // namespace

std::shared_ptr<Desktop> make_desktop(std::shared_ptr<Clock> clock) {
  install_all();
  DesktopParts parts;
  parts.clock = std::move(clock);
  parts.screens = unowned(platform::screens());
  parts.application = unowned(platform::application());
  parts.status_bar = unowned(platform::status_bar());
  parts.network = unowned(platform::network());
  parts.keychain = unowned(platform::keychain());
  parts.global_shortcuts = unowned(platform::global_shortcuts());
  parts.login_item = unowned(platform::login_item());
  parts.visual_effects = unowned(platform::visual_effects());
  parts.wake = unowned(platform::wake_notifications());
  parts.accessibility = unowned(platform::accessibility());
  parts.workspace = unowned(platform::workspace());
  parts.pasteboard = unowned(platform::pasteboard());
  parts.url_opener = unowned(platform::url_opener());
  parts.sim = std::make_shared<ProcessSimDesktop>();
  return std::make_shared<Desktop>(std::move(parts));
}

}  // namespace platform::sim
