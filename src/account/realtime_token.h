// Realtime speech tokens: the short-lived token the realtime recognizer is
// opened with, minted for the signed-in user through the cloud gateway, and a
// reserve of one pre-minted token so that the next dictation can connect
// without waiting for a mint.
//
//   // the realtime session, first thing (blocks up to 6 + 30 + 6 + 30 s):
//   auto ctx = account::realtime_token::context_for(app);
//   account::realtime_token::TokenTiming timing{                              // the dictation's timing record
//       .mark = [&records, id](std::string_view m) { records.mark_dynamic(id, m); },
//       .field = [&records, id](std::string_view n, std::string_view v) { records.set_field(id, n, v); }};
//   auto token = account::realtime_token::mint_elevenlabs_token(ctx, timing);
//   if (!token) fail(token.error().code);        // "signed_out", "session_changed", "timeout", a reason ...
//   // once the socket is open, for the next dictation:
//   account::realtime_token::refill_reserve_best_effort(ctx);   // returns at once
//
// The mint: POST {"time_zone": <IANA name or "UTC">} to "<maker>/v1/dictation/token"
// (capability as bearer, "Idempotency-Key: mint-<ns since epoch>", "X-Sorvane-Platform: macos")
// or to the cloud function "mint_elevenlabs_token" (apikey + access token).
// Tokens and credentials never reach a log line, an event or an error text;
// transport errors have every address's query removed.
//
// The acquisition takes a snapshot of the gateway configuration and gives up
// with "session_changed" as soon as the configuration moves to another
// generation, user or kind. A token minted for a superseded configuration is
// never stored or handed out.
//
// A refused mint (401/403) asks for a new credential once. For the broker
// kind the refused capability is first dropped from the sign-in state's
// cache, so the preparation that follows fetches a new one instead of
// reinstalling the one the maker API just refused.
//
// Blocking calls (mint_raw, await_fresh_access_token, mint_elevenlabs_token)
// belong on the blocking pool. Every wait is bounded by the context's limits,
// measured on its clock and in real time, whichever runs out first
// (platform/time_limit.h). No lock is held across a request or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "common/result.h"

namespace host {
class App;
}
namespace platform {
class Clock;
}

namespace account {
class NativeAuthState;
}

namespace account::realtime_token {

using account_gate::AccountGateConfig;
using account_gate::Reserve;

inline constexpr std::chrono::seconds RESERVE_FRESH_MARGIN{45};   // a reserve must outlive now + this
inline constexpr std::chrono::seconds RESERVE_DEFAULT_LIFETIME{900};  // when the reply names no expiry
inline constexpr int64_t EARLY_REFRESH_WINDOW_S = 59;                 // refresh first when expiresAt <= now + this

// Marks and fields on the dictation's timing record; either may be empty.
struct TokenTiming {
  std::function<void(std::string_view mark)> mark;
  std::function<void(std::string_view name, std::string_view value)> field;
};

struct Context {
  std::shared_ptr<GatewayState> gateway;
  // Wall time for expiries, monotonic time for ages and limits (nothing: the system clocks).
  std::shared_ptr<const platform::Clock> clock;
  // Remembered by the gateway for its refills; may be null.
  host::App* app = nullptr;
  // Sends an event to every window ("account-gate-message", "account-token-refresh-requested").
  // Default: the app's emit; nothing: events are dropped.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
  // The sign-in state whose cached capability a refused mint drops (nothing: none to drop).
  std::shared_ptr<NativeAuthState> auth;
  // Starts a background dictation preparation (broker kind). Default: the app's.
  std::function<void()> start_preparation;
  // Asks the front end to hand the session over again (functions kind).
  // Default: emits "account-token-refresh-requested" {}.
  std::function<void()> request_hand_off;
  // The computer's IANA time zone; nothing when it cannot be read. Default: system_time_zone.
  std::function<std::optional<std::string>()> time_zone;
  std::chrono::milliseconds mint_limit{30000};
  std::chrono::milliseconds credential_wait{6000};
};

// The application's gateway, sign-in state and desktop clock, with the default hooks.
Context context_for(host::App& app);
// Makes the gateway's configuration updates refill the reserve (within 1,800 s
// of the last dictation) through refill_reserve_best_effort.
void install_reserve_refill(GatewayState& gateway);

// TZ (a leading ":" dropped) or the zone /etc/localtime links to; nothing
// when neither names one.
std::optional<std::string> system_time_zone();

// ---- the mint ----

struct MintError {
  std::optional<std::string> text;     // the text form
  std::optional<std::string> code;     // the object form's members
  std::optional<std::string> message;
};

struct MintReply {
  std::optional<std::string> token;
  std::optional<std::string> expires_at;
  std::optional<std::string> reason;
  std::optional<MintError> error;
  std::optional<std::string> detail;
};

// A JSON object whose members are absent, null or of their type ("error":
// a text or an object with optional text "code" and "message"); anything else
// fails with "invalid_mint_reply".
common::Result<MintReply> read_mint_reply(const nlohmann::json& value);
// The text form, else "code", else "message"; nothing when absent.
std::optional<std::string> mint_error_reason(const std::optional<MintError>& error);
// "reason", the error's reason, "detail", else `fallback_prefix` + status.
std::string failure_reason(const MintReply& reply, int status, std::string_view fallback_prefix);

// "<maker base>/v1/dictation/token" with a maker endpoint, else
// "<supabaseUrl without trailing />/functions/v1/mint_elevenlabs_token".
std::string mint_target(const AccountGateConfig& config);
// "Cloudflare" or "Supabase".
std::string_view mint_target_label(const AccountGateConfig& config);

struct Minted {
  int status = 0;
  MintReply reply;
};
// One mint on the configuration `snapshot`, abandoned when `limit` passes on
// the context's clock or the gateway closes (the application's exit).
// Nothing: the limit passed or the gateway closed. An error: the request or
// its reading failed (code "transport_*" / "invalid_mint_reply", message the
// client's text without queries).
std::optional<common::Result<Minted>> mint_raw(const Context& ctx, const AccountGateConfig& snapshot,
                                               std::chrono::milliseconds limit);

// ---- the reserve ----

// Keeps the reply's token for `snapshot`'s user and generation, expiring at
// "expires_at" (else now + 900 s). Declines silently without a token or a
// user id, or when the configuration moved on.
void store_reserve(const Context& ctx, const AccountGateConfig& snapshot, const MintReply& reply);

struct Handed {
  std::string token;
  uint64_t age_ms = 0;
};
// The reserve's token when it is fresh for `snapshot` (taken out of the slot);
// otherwise why not: "session_changed", "empty", "user_mismatch", "expired".
std::variant<Handed, std::string> consume_reserve(const Context& ctx, const AccountGateConfig& snapshot);

// Starts one refill for the current generation on the runtime, unless one
// for that generation is running or the gateway is closed. Returns at once.
void refill_reserve_best_effort(Context ctx);
// The refill's body (the task runs it). Its outcome: "succeeded",
// "already_fresh", "request_failed", "timeout", "cancelled" (the gateway
// closed), "no_token" or a failure reason.
std::string run_refill(const Context& ctx, const AccountGateConfig& copy);

// ---- the acquisition ----

// Asks for a new credential and waits (up to `limit`, or until the gateway
// closes) for a configuration whose refresh credential is present and differs
// from `previous`. The waiter registers on the gateway's notification before
// it re-reads.
std::optional<std::string> await_fresh_access_token(const Context& ctx, const std::string& previous,
                                                    std::chrono::milliseconds limit, bool refused = false);

// The whole acquisition: reserve first, early refresh, mint (one retry after
// 401/403 with a new credential). The error's code is the error text;
// "cancelled" when the gateway closed (nothing is told to the windows then).
common::Result<std::string> mint_elevenlabs_token(const Context& ctx, const TokenTiming& timing = {});
// The same on the blocking pool; `done` runs there once, with the result.
void mint_elevenlabs_token_async(Context ctx, TokenTiming timing,
                                 std::function<void(common::Result<std::string>)> done);

}  // namespace account::realtime_token
