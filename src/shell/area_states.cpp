#include "shell/area_states.h"

#include <memory>

#include "account/usage_outbox.h"
#include "dictation/dictation_state.h"
#include "history/recent.h"
#include "offline/engine.h"
#include "overlay/placement.h"

namespace shell {

void manage_area_states(host::Builder& builder, const AreaStateOptions& options) {
  builder.manage(std::make_shared<dictation::DictationState>())
      .manage(std::make_shared<history::HistoryState>())
      .manage(std::make_shared<offline::EngineState>())
      .manage(std::make_shared<overlay::OverlayState>(options.fullscreen_watch_interval))
      .manage(std::make_shared<updater::UpdaterState>(options.update_installer))
      .manage(std::make_shared<account::UsageOutbox>());
}

}  // namespace shell
