// Who is signed in, asked of the account service with the stored credential;
// never taken on trust from memory.
//
//   auto client = account::native_auth::http();
//   auto session = account::native_auth::session_request(*client, credential);
//   // "reauth_required", "native_auth_unavailable" or "invalid_auth_response" on failure
//
//   auto answer = account::native_auth::get_session(state, settings);
//   // null when signed out, the Session as JSON, or one account code
//
// Blocking (keychain, then up to the request's 12 s budget): call on the
// blocking pool. Concurrent calls are allowed; each sends its own request.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "account/service_client.h"
#include "account/session.h"
#include "common/result.h"

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

// Reply limit of "/api/session".
inline constexpr size_t SESSION_REPLY_LIMIT_BYTES = 4096;

// GET base + "/api/session" with the credential as bearer; traces one line
// (operation "session"); checks "version" 1 and validate_session after the
// trace. Answers the session without "version".
common::Result<Session> session_request(const ServiceClient& client, std::string_view credential);

// The session query behind native_auth_get_session: reads the credential from
// the store under storage_lock; nothing stored answers JSON null and sends
// nothing; a malformed credential answers "invalid_stored_credential" and
// leaves it stored; then asks the service, applies the session commit rule
// under control_lock with the generation captured at the start, starts
// dictation preparation and answers the session as JSON (members in the
// order of session_to_json). Never writes or clears the stored credential and
// never clears the held session.
common::Result<nlohmann::ordered_json> get_session(const std::shared_ptr<NativeAuthState>& state,
                                                   const ServiceSettings& settings);

}  // namespace account::native_auth
