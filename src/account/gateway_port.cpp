/*
 * Tells whose data is being filed by asking the gateway for its user id; a missing gateway reads
 * as no user.
 */
#include "account/gateway_port.h"

#include "account/account_gate.h"
#include "host/app.h"

namespace account {

std::optional<std::string> gateway_user(const host::App& app) {
  auto gateway = app.state<GatewayState>();
  return gateway ? gateway->user_id() : std::nullopt;
}

std::optional<std::string> gateway_user(const GatewayState& gateway) { return gateway.user_id(); }

}  // namespace account
