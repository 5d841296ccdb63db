#include "shell/modules.h"

#include "account/module.h"
#include "assistant/module.h"
#include "dictation/module.h"
#include "history/module.h"
#include "import/module.h"
#include "meeting_audio/module.h"
#include "meeting_library/module.h"
#include "meeting_notes/module.h"
#include "meeting_sync/module.h"
#include "meetings/module.h"
#include "menubar/module.h"
#include "offline/module.h"
#include "overlay/module.h"
#include "recorder/module.h"
#include "shell/shell_module.h"
#include "updater/module.h"

namespace shell {

std::vector<ipc::Module> modules() {
  // Run events reach the areas in this order: the on-device engine stops
  // before anything else, and a staged update installs last.
  return {
      shell::module(),    history::module(),   menubar::module(),    offline::module(),
      account::module(),  dictation::module(), overlay::module(),    assistant::module(),
      meetings::module(), meeting_sync::module(), meeting_audio::module(), meeting_notes::module(),
      meeting_library::module(), ::import::module(),
      recorder::module(), updater::module(),
  };
}

}  // namespace shell
