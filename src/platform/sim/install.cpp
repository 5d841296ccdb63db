/*
 * Calls the accessor of each listed facility once and drops what it returns, so only the side
 * effects of those calls count. A facility that should exist right after start-up needs its own
 * line in install_all, together with the header that declares its accessor.
 */
#include "platform/sim/install.h"

#include "platform/application.h"
#include "platform/global_shortcuts.h"
#include "platform/login_item.h"
#include "platform/network.h"
#include "platform/sim/accessibility_sim.h"
#include "platform/sim/keychain_sim.h"
#include "platform/sim/pasteboard_sim.h"
#include "platform/sim/screens_sim.h"
#include "platform/sim/status_bar_sim.h"
#include "platform/sim/url_opener_sim.h"
#include "platform/sim/workspace_sim.h"
#include "platform/system.h"
#include "platform/visual_effects.h"
#include "platform/wake.h"

namespace platform::sim {

void install_all() {
  screens_sim();
  application();
  status_bar_sim();
  os_version();
  network();
  keychain_sim();
  global_shortcuts();
  login_item();
  visual_effects();
  wake_notifications();
  accessibility_sim();
  workspace_sim();
  pasteboard_sim();
  url_opener_sim();
}

}  // namespace platform::sim
