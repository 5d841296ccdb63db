// Browser sign-in: an authorization code with PKCE (S256), a random `state`
// and a loopback redirect, redeemed for the credential and session that the
// account service issues.
//
//   // native_auth_begin_login, on the blocking pool:
//   auto id = account::native_auth::begin_login(&app, state, "google", app_status_sink(&app),
//                                                 LoginSettings::configured());
//   // -> the attempt id ({"attemptId", "status": "pending"} for the page); the outcome arrives
//   //    as "native-auth://state" {attemptId, status, session, error}
//   account::native_auth::cancel_login(*state, sink);   // native_auth_cancel_login
//
// One attempt at a time: begin_login while one runs answers that attempt's id
// and opens nothing. The attempt's login task (blocking pool) opens the
// account service's sign-in page through the system's opener, waits up to
// 600 s for the browser to come back to 127.0.0.1 (account/callback_listener.h),
// redeems the code (one retry when the service is unreachable), installs the
// credential in the keychain holding storage_lock while it confirms the
// session with the service (putting the previous credential back when
// anything after the write fails, and revoking the new one), announces
// "signedIn", starts dictation preparation and finally answers the browser
// tab with the success or failure page. A credential replaced by a successful
// sign-in as another account (the held session named another user) is
// revoked at the service in the background; one of the same user is left
// alone.
//
// Every step checks the auth generation the attempt started under: a cancel,
// a sign-out or a newer attempt makes the task give up with "login_cancelled"
// without touching Control or emitting anything (the browser still gets the
// failure page). Failures reach the windows only as the "error" event of a
// still-current attempt, after the line "[native-auth] sign-in failed: <code>".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "account/callback_listener.h"
#include "account/preparation.h"
#include "account/session.h"
#include "common/result.h"

namespace host {
class App;
}

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

inline constexpr std::string_view AUTH_STATE_EVENT = "native-auth://state";
inline constexpr std::string_view CLIENT_ID = "sorvane-desktop";
inline constexpr std::string_view SIGN_IN_PLATFORM = "macos";
inline constexpr size_t REDEEM_REPLY_LIMIT_BYTES = 4096;

// The payload of "native-auth://state".
struct AuthStatus {
  std::optional<std::string> attempt_id;
  std::string status;  // "signedIn", "error", "cancelled" or "signedOut"
  std::optional<Session> session;
  std::optional<std::string> error;
};
// {"attemptId", "status", "session", "error"} in this order, all four always
// present (null when absent); the session as session_to_json writes it.
nlohmann::ordered_json auth_status_json(const AuthStatus& status);

// Where the status announcements go. Called with control_lock held: it must
// not call back into the account area.
using StatusSink = std::function<void(const AuthStatus&)>;
// Emits "native-auth://state" to every window of `app`; with no app, drops it.
StatusSink app_status_sink(host::App* app);

// ---- the attempt's values ----

// 32 bytes from the system's entropy source; "native_auth_unavailable" when it fails.
common::Result<std::string> random_bytes();
// A random version-4 UUID, 36 lower-case characters; "native_auth_unavailable"
// when the entropy source fails.
common::Result<std::string> random_uuid();
// base64url(SHA-256(the verifier's ASCII characters)).
std::string code_challenge(std::string_view verifier);
// "http://127.0.0.1:<port>/auth/callback"
std::string redirect_uri(uint16_t port);

struct SignInRequest {
  std::string provider;  // "google" or "apple"
  std::string device_id;
  std::string state;
  std::string challenge;
  std::string redirect_uri;
};
// base + "/auth/native?" and the form-encoded pairs client, provider,
// platform, deviceId, state, codeChallenge, codeChallengeMethod=S256,
// redirectUri, in this order.
std::string sign_in_address(std::string_view base_url, const SignInRequest& request);

// The redemption's body: {"code", "codeVerifier", "state", "client",
// "platform", "redirectUri", "deviceId"} in this order, all strings.
struct Proof {
  std::string code;
  std::string code_verifier;
  std::string state;
  std::string redirect_uri;
  std::string device_id;
};
nlohmann::ordered_json proof_json(const Proof& proof);

// The redemption's reply: "version", "credential" and "session" (a Session),
// all required; other members ignored. Strict reading; failure
// "invalid_auth_response".
struct RedeemReply {
  uint8_t version = 0;
  std::string credential;
  Session session;
};
common::Result<RedeemReply> read_redeem_reply(std::string_view bytes);

// ---- the commands ----

struct LoginSettings {
  PreparationSettings preparation;                   // .service is the account service
  std::chrono::milliseconds callback_wait{600'000};  // for the browser to come back
  ConnectionBudgets connection;                      // per browser connection
  std::chrono::milliseconds page_budget{2000};       // writing the page to the tab
  // Called once when the attempt's task has ended, with its outcome
  // (diagnostics and tests); on the task's thread, no lock held.
  std::function<void(const common::Status&)> finished;
  // Called once a sign-in that installed its credential has settled the one
  // it replaced: true when that credential's background revocation has ended
  // (best effort, as always), false when it is kept or there was none
  // (diagnostics and tests). On the task's thread or the blocking pool, no
  // lock held.
  std::function<void(bool revoked)> replaced_settled;

  // The configured account service and maker API, the limits above.
  static LoginSettings configured();
};

// native_auth_begin_login: the attempt id (a new attempt's, or the running
// one's). Failures: "native_auth_unavailable" (folder, listener, entropy),
// "invalid_device_id". Blocks on the disk (device id): call on the blocking
// pool. Nothing is left behind by a failure. `app` may be null (tests).
common::Result<std::string> begin_login(host::App* app, const std::shared_ptr<NativeAuthState>& state,
                                        std::string_view provider, StatusSink sink, LoginSettings settings);
// {"attemptId": id, "status": "pending"}
nlohmann::ordered_json attempt_reply_json(const std::string& attempt_id);

// native_auth_cancel_login: removes the pending attempt, raises the auth
// generation, signals the task and announces "cancelled" with the held
// session; nothing at all when no attempt is pending. Quick; any thread.
void cancel_login(NativeAuthState& state, const StatusSink& sink);

}  // namespace account::native_auth
