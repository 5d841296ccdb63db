// Simulated login item: a status tests set, and system refusals on demand.
//
//   auto& sim = desktop.sim()->login_item();
//   sim.set_status(platform::LoginItemStatus::RequiresApproval);
//   sim.fail_next(3);                    // the next register or unregister is refused with error 3
//   sim.set_needs_approval(true);        // registering leads to RequiresApproval instead of Enabled
//
// Test-control: {"facility": "login_item", "status": "enabled" | "requiresApproval"
// | "notRegistered" | "notFound", "failNext": 3, "needsApproval": true}.
#pragma once

#include <memory>

#include "platform/login_item.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimLoginItem : public LoginItem, public SimFacility {
 public:
  virtual void set_status(LoginItemStatus status) = 0;
  virtual void fail_next(int system_error) = 0;
  virtual void set_needs_approval(bool needs) = 0;
};

// Not registered, recording into `log`.
std::shared_ptr<SimLoginItem> make_login_item(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
