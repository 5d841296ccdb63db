// What other areas read of the cloud gateway to file their data: whose it is.
// A narrow port, so that they need not include the gateway's whole interface
// (account/account_gate.h).
//
//   auto owner = account::gateway_user(app);        // nothing: signed out, or no gateway
//   auto now = account::gateway_user(*gateway);     // a writer that kept the gateway
//
// Any thread; briefly takes the gateway's configuration lock.
#pragma once

#include <optional>
#include <string>

namespace host {
class App;
}

namespace account {

class GatewayState;

// The user the App's gateway works for.
std::optional<std::string> gateway_user(const host::App& app);
std::optional<std::string> gateway_user(const GatewayState& gateway);

}  // namespace account
