// The updater area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"
#include "updater/updater.h"

namespace updater {

ipc::Module module();

// The options the area's state starts with: the configured feed and key, the
// running version, the trust store (the test CA in a run with the
// test-control channel open).
UpdaterOptions shipped_options();

}  // namespace updater
