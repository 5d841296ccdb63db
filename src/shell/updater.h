// The self-updater as the rest of the shell sees it.
#pragma once

namespace shell::updater {

// Installs an update staged earlier, on the way out of the program. Does
// nothing when none is staged; reports its own problems. Main thread.
void install_on_quit();

}  // namespace shell::updater
