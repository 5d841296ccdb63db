#include "shell/updater.h"

namespace shell::updater {

// Nothing is ever staged until the update check exists.
void install_on_quit() {}

}  // namespace shell::updater
