#include "platform/sim/install.h"

#include "platform/application.h"
#include "platform/sim/screens_sim.h"
#include "platform/sim/status_bar_sim.h"
#include "platform/system.h"

namespace platform::sim {

void install_all() {
  screens_sim();
  application();
  status_bar_sim();
  os_version();
}

}  // namespace platform::sim
