// Start-up of the application and the hooks it registers with the host.
#pragma once

namespace shell {

// Assembles the application and runs its event loop on the calling (main)
// thread. Returns only to hand the process its exit code: 0 after a quit, 101
// after a fatal start-up failure.
int run(int argc, char** argv);

}  // namespace shell
