#include "shell/setup.h"

#include "ipc/module.h"

namespace shell {

common::Status setup_app(host::App& app) {
  auto areas = app.state<ipc::Areas>();
  if (!areas) return common::ok_status();
  for (const auto& module : areas->modules()) {
    if (!module.setup) continue;
    if (auto st = module.setup(app); !st) return st;
  }
  return common::ok_status();
}

}  // namespace shell
