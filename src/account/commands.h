// The account area's IPC commands.
//
// Its rows (commands::rows):
//   {"native_auth_get_session", {}, account::commands::native_auth_get_session_deferred},
//   {"native_auth_client_log", Run::Sync,
//    {arg("stage", t::text()), arg("code", t::text()), arg("ms", t::unsigned_integer())},
//    account::commands::native_auth_client_log_body},
//
// Failures answer exactly one account code as the error text
// ("reauth_required", "native_auth_unavailable", ...; account/codes.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "ipc/dispatcher.h"

namespace host {
class App;
}

namespace account::commands {

// native_auth_get_session, no arguments: the signed-in Session as JSON, null
// when no credential is stored, or an account code. Blocks on the keychain and
// the network: runs on the blocking pool and answers through `reply`.
void native_auth_get_session_deferred(ipc::Call call, ipc::Reply reply);

// native_auth_client_log {stage, code, ms}: traces
// "[ts] [auth-gate] stage=<stage> code=<code> ms=<ms>" (host::trace: debug
// level for code "ok", a warning otherwise) and answers null; never fails. Quick: runs on the calling thread.
ipc::Answer native_auth_client_log_body(const ipc::Call& call);
void native_auth_client_log(std::string_view stage, std::string_view code, uint64_t ms);

// A stage or code as the front end sent it, when it is 1 to 48 bytes of ASCII
// letters, digits and "_"; otherwise "other". Keeps page text out of the log.
std::string client_log_field(std::string_view text);

// native_auth_prepare_dictation, no arguments: dictation preparation
// (account/preparation.h) for the auth generation current when the command
// starts; null, or an account code. Runs on the blocking pool.
void native_auth_prepare_dictation_deferred(ipc::Call call, ipc::Reply reply);
// native_auth_capability_bootstrap, no arguments: the capability under the
// same gate and budget, installed nowhere. Answers {"version",
// "session_generation", "expires_at", "refresh_after", "server_time"}: the
// bearer token itself never goes to a page.
void native_auth_capability_bootstrap_deferred(ipc::Call call, ipc::Reply reply);

// has_account_session, no arguments: whether the gateway holds a complete
// configuration. Quick.
ipc::Answer has_account_session(const ipc::Call& call);
// clear_account_gate, no arguments: the on-device engine is told nobody is
// signed in, the gateway forgets its configuration; null. Never fails. Quick.
ipc::Answer clear_account_gate(const ipc::Call& call);
// update_account_gate {config}: installs a configuration handed in by a page,
// only with https addresses of the program's own services and a UUID user
// id (otherwise the argument error names the key); the engine is told the
// user first; null. Quick.
ipc::Answer update_account_gate(const ipc::Call& call);

// native_auth_begin_login {provider}: starts a browser sign-in (or finds the
// running one) and answers {"attemptId", "status": "pending"}; the outcome
// follows as "native-auth://state". Runs on the blocking pool (device id).
void native_auth_begin_login_deferred(ipc::Call call, ipc::Reply reply);
// native_auth_cancel_login: abandons the pending sign-in ("cancelled" to the
// windows); null, always. Quick.
ipc::Answer native_auth_cancel_login(const ipc::Call& call);
// native_auth_logout: signs out (account/sign_out.h); null, or the keychain's
// code. Runs on the blocking pool.
void native_auth_logout_deferred(ipc::Call call, ipc::Reply reply);
// native_auth_account_operation {operation, body}: the service's reply value,
// or an account code (account/account_operation.h). Blocking pool.
void native_auth_account_operation_deferred(ipc::Call call, ipc::Reply reply);
// native_auth_get_summary {timeZone}: {"version", "user"}, or an account
// code. Blocking pool.
void native_auth_get_summary_deferred(ipc::Call call, ipc::Reply reply);

// start_auth_callback_server: starts the auxiliary receiver on
// 127.0.0.1:17632 (account/auth_callback_server.h) and answers its address,
// or "auth callback port unavailable: ..." / "auth callback listener setup
// failed: ...". A received callback is announced as "auth-oauth-callback"
// {url}. Quick.
ipc::Answer start_auth_callback_server(const ipc::Call& call);
// take_auth_callback_url: the received address once, then null. Quick.
ipc::Answer take_auth_callback_url(const ipc::Call& call);

// Program exit: a pending browser sign-in and a waiting auxiliary receiver end
// at once, so their waits do not hold the exit up. Main thread; quick.
void abandon_waits_for_exit(host::App& app);

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();
// The signed-in user {id, displayName, email, created_at?} and the session
// {user, generation, createdAt, lastActiveAt, idleExpiresAt, absoluteExpiresAt}
// as the windows receive them.
ipc::Type user_type();
ipc::Type session_type();

}  // namespace account::commands
