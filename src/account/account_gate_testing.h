// Test helpers for the cloud gateway; not for product code.
//
//   account::GatewayState gateway;
//   account::account_gate::testing::sign_in_as(gateway, "user-a");   // a complete broker configuration
//   account::account_gate::testing::sign_in_as(gateway, std::nullopt); // cleared
#pragma once

#include <optional>
#include <string>

#include "account/account_gate.h"

namespace account::account_gate::testing {

// Installs a complete broker configuration for `id` (a capability that no
// service knows, at an address that never answers), or clears (nothing).
inline void sign_in_as(GatewayState& gateway, std::optional<std::string> id) {
  if (!id) return gateway.clear();
  AccountGateConfig config;
  config.native_broker = true;
  config.user_id = std::move(id);
  config.sorvane_api_url = "https://api.sorvane.invalid";
  config.sorvane_capability = "test-capability";
  gateway.update(std::move(config));
}

}  // namespace account::account_gate::testing
