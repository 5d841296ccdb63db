// Account operations: the one gate through which the program runs a named
// operation of the account service for the signed-in user, and the account
// summary.
//
//   auto reply = account::native_auth::account_operation(*state, "get_account_state", json::object(),
//                                                        std::nullopt, ServiceSettings::configured());
//   // the service's reply value, or one account code ("invalid_request", "reauth_required", ...)
//   auto summary = account::native_auth::get_summary(*state, "Europe/Berlin", ServiceSettings::configured());
//
// An operation runs only when its name is on the allow-list and its body is a
// JSON object whose compact text (members sorted) is at most 2 MiB; nothing is
// sent otherwise. It needs the session the program holds (a sign-in or a
// session query since start) and the stored credential; its reply (any
// status, at most 8 MiB, JSON) is accepted only when the sign-in did not
// change while it was in flight, else "login_cancelled" whatever the service
// said. A sent request leaves exactly one trace line ("account/<name>").
//
// Blocking (keychain, then the request's 12 s budget): call on the blocking
// pool. Any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "account/service_client.h"
#include "account/session.h"
#include "common/result.h"

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

inline constexpr size_t OPERATION_BODY_LIMIT_BYTES = 2'097'152;
inline constexpr size_t OPERATION_REPLY_LIMIT_BYTES = 8'388'608;
inline constexpr size_t SUMMARY_REPLY_LIMIT_BYTES = 32'768;

// The nine operation names, compared exactly.
bool allowed_operation(std::string_view name);

// A reply as the caller sees it: any 2xx value unchanged; "record_usage_event"
// refused as {"accepted": false, "reason": "invalid_usage_event"} with 400 is
// that value; 401 is "reauth_required"; anything else the reply's public code.
common::Result<nlohmann::json> operation_reply(std::string_view operation, uint16_t status,
                                               const nlohmann::json& value);

// Runs one operation. `expected_user`: the signed-in session must belong to
// this user ("login_cancelled" otherwise, nothing sent).
common::Result<nlohmann::json> account_operation(NativeAuthState& state, std::string_view operation,
                                                 const nlohmann::json& body,
                                                 const std::optional<std::string>& expected_user,
                                                 const ServiceSettings& settings);

// 1 to 64 bytes of ASCII letters, digits, "_", "+", "-" and "/".
bool valid_time_zone(std::string_view time_zone);

// GET "/api/account?timeZone=<zone>" with the stored credential (no held
// session needed): {"version": 1, "user": {...}} in this order.
common::Result<nlohmann::ordered_json> get_summary(NativeAuthState& state, std::string_view time_zone,
                                                   const ServiceSettings& settings);

}  // namespace account::native_auth
