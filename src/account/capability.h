// Capability tokens: the short-lived signed token (valid for exactly one
// hour) that the account service issues to this device for one session
// generation, and that the cloud gateway presents to the maker API as its
// bearer credential.
//
//   auto grant = account::native_auth::capability(state, generation, settings, deadline);
//   if (!grant) return grant.error();           // one account code (codes.h)
//   use(grant->session, grant->capability);     // the session it was checked against
//
// The fetch answers from the one-entry cache in Control until the token's
// "refresh_after" instant; otherwise it reads the credential, asks
// "/api/capability" (after a retryable 409 it refreshes the session once and
// asks again), binds the token to the signed-in user and session generation,
// checks its times against the clock and commits it to the cache. Only
// dictation preparation (account/preparation.h) calls it, under its gate.
//
// Blocking (keychain, then up to 12 s per request): call on the blocking pool.
// No lock is held during a request; control_lock and storage_lock are never
// held together. The token never appears in a log line or an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "account/deadline.h"
#include "account/session.h"
#include "common/result.h"

namespace account {

struct Control;
class NativeAuthState;
namespace native_auth {
struct ServiceSettings;
}

// The reply of "/api/capability". All six members are required; others are
// ignored.
struct Capability {
  uint8_t version = 0;              // "version"; only 1 is accepted
  std::string capability;           // "capability": header.payload.signature (a secret)
  uint64_t session_generation = 0;  // "session_generation"
  std::string expires_at;           // "expires_at", RFC 3339
  std::string refresh_after;        // "refresh_after", RFC 3339: from then on a new one is fetched
  std::string server_time;          // "server_time", RFC 3339: the service's clock at issue
};

// The last accepted capability (Control::capability).
struct CachedCapability {
  Capability capability;
  std::string user_id;      // the user it was accepted for
  int64_t valid_until = 0;  // Unix seconds of "refresh_after"; the entry serves strictly before it
};

// Strict reading (common/strict_json.h): a missing member, a wrong type or a
// "version" above 255 fails with "invalid_auth_response".
common::Result<Capability> read_capability(const nlohmann::json& value);
// The six members in the order above.
nlohmann::ordered_json capability_to_json(const Capability& capability);
// What a page may see: the same without "capability" (the bearer token stays
// in the core).
nlohmann::ordered_json capability_public_json(const Capability& capability);

namespace native_auth {

inline constexpr size_t CAPABILITY_REPLY_LIMIT_BYTES = 16384;
inline constexpr size_t CAPABILITY_TOKEN_LIMIT_BYTES = 16384;
inline constexpr size_t SESSION_REFRESH_REPLY_LIMIT_BYTES = 4096;
inline constexpr int64_t CAPABILITY_LIFETIME_S = 3600;  // "expires_at" - "server_time", exactly
// How far the service's clock may be from ours when it issues a token.
inline constexpr int64_t SERVER_CLOCK_AHEAD_LIMIT_S = 5;
inline constexpr int64_t SERVER_CLOCK_BEHIND_LIMIT_S = 30;

struct CapabilityTimes {
  int64_t expires_at = 0;       // Unix seconds
  int64_t refresh_delay_s = 0;  // "refresh_after" - "server_time"
};

// The binding and time checks of a capability against `session` at `now`
// (Unix seconds): the three instants parse; the token has exactly three
// parts, at most CAPABILITY_TOKEN_LIMIT_BYTES, and its middle part is
// unpadded base64url of a JSON value whose "sub" is the session's user id;
// "session_generation" equals the session's (otherwise the generation_mismatch
// line is written); "version" is 1; server_time < refresh_after < expires_at;
// expires_at - server_time is exactly 3,600 s; now is before expires_at.
// Every failure: "invalid_auth_response".
common::Result<CapabilityTimes> capability_times(const Capability& capability, const Session& session, int64_t now);

struct CapabilityGrant {
  Session session;
  Capability capability;
};

// Copies of the held session and the cached capability when the entry belongs
// to that session's user and generation and `now` is before its valid_until.
// Call with control_lock held.
std::optional<CapabilityGrant> cached_capability(const Control& control, int64_t now);

// A capability naming a newer session generation than `local`: accepted only
// when `fetched` is the same user at exactly the capability's generation, and
// the capability passes capability_times against it. Otherwise the
// session_reconciliation line and "invalid_auth_response".
common::Result<Session> reconcile_capability_session(const Session& local, const Capability& capability,
                                                     const Session& fetched, int64_t now);

// The capability for the signed-in session of auth generation `generation`
// (captured by the caller when its operation began). Failures: the codes of
// codes.h; DEADLINE_PASSED when `deadline` ended it (nothing is committed
// then). On any failure the cache and the held session stay as they were.
common::Result<CapabilityGrant> capability(NativeAuthState& state, uint64_t generation,
                                           const ServiceSettings& settings, Deadline deadline = Deadline::never());

// Drops the cached capability when it is `token` (a service refused it), so the
// next preparation fetches a new one instead of reinstalling the refused one.
// True when an entry was dropped. Any thread; takes control_lock.
bool forget_capability(NativeAuthState& state, std::string_view token);

}  // namespace native_auth
}  // namespace account
