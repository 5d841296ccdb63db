#include "shell/setup.h"

namespace shell {

common::Status setup_app(host::App&) { return common::ok_status(); }

}  // namespace shell
