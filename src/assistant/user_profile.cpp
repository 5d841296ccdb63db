/*
 * Reads the stored profile through read_owned, passing the gateway's user id, or no id when there
 * is no gateway or it has no user.
 */
#include "assistant/user_profile.h"

#include "account/account_gate.h"
#include "host/app.h"
#include "host/settings.h"

namespace assistant::command_mode {

UserStoredProfile load_user_profile(host::App& app) {
  auto gateway = app.state<account::GatewayState>();
  const std::optional<std::string> user = gateway ? gateway->user_id() : std::nullopt;
  return text::user_profile::read_owned(host::stored_setting,
                                        user ? std::optional<std::string_view>(*user) : std::nullopt);
}

}  // namespace assistant::command_mode
