// The setup hook: runs once on the main thread after the configured windows
// exist, before any other event of the loop.
#pragma once

#include "common/result.h"
#include "host/app.h"

namespace shell {

common::Status setup_app(host::App& app);

}  // namespace shell
