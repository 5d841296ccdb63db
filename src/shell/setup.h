// Start-up of the areas: runs once on the main thread after the configured
// windows exist, before any other event of the loop (the App's setup hook).
#pragma once

#include "common/result.h"
#include "host/app.h"

namespace shell {

// Each area's setup, in the order of the module list; the first failure ends
// the start-up with its error. Then the links between areas that neither
// makes itself: the recorder hears of the dictation.
common::Status setup_app(host::App& app);

}  // namespace shell
