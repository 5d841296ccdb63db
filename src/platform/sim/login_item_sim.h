// Simulated login item: a status tests set, and system refusals on demand.
//
//   auto& sim = platform::sim::login_item_sim();
//   sim.set_status(platform::LoginItemStatus::RequiresApproval);
//   sim.fail_next(3);                    // the next register or unregister is refused with error 3
//   sim.set_needs_approval(true);        // registering leads to RequiresApproval instead of Enabled
//
// Test-control: {"facility": "login_item", "status": "enabled" | "requiresApproval"
// | "notRegistered" | "notFound", "failNext": 3, "needsApproval": true}.
#pragma once

#include "platform/login_item.h"

namespace platform::sim {

class SimLoginItem : public LoginItem {
 public:
  virtual void set_status(LoginItemStatus status) = 0;
  virtual void fail_next(int system_error) = 0;
  virtual void set_needs_approval(bool needs) = 0;
};

SimLoginItem& login_item_sim();

}  // namespace platform::sim
