// The cloud gateway: the application's one description of how the signed-in
// user reaches the cloud services (AccountGateConfig), and the calls other
// areas make to those services on the user's behalf. The App owns one
// GatewayState (managed state; the sign-in state holds the same object).
//
//   auto gateway = app.state<account::GatewayState>();
//   gateway->update(config);                                  // dictation preparation installs one
//   auto owner = gateway->user_id();                          // nothing: nobody is signed in
//   auto reply = gateway->invoke_routed_json(&app, body, "/v1/command", "command_mode_chat");
//   if (!reply) show(reply.error().message);                  // "signed_out", a service's text, ...
//
// A configuration is of the broker kind (calls go to the maker API with the
// capability as bearer token) or of the functions kind (calls go to the cloud
// functions with the project's anon key and the user's access token). A
// routed call names both destinations and picks one from the configuration
// current at call time; a maker endpoint, when present, always wins.
//
// Generations: every change of user or kind, and every clear, starts a new
// configuration generation; a refresh for the same user and kind keeps it.
// Long work compares its snapshot with same_generation before it acts.
//
// Bearer calls go only over https, never follow redirects, and no token
// reaches a log line or an error text.
//
// Any thread. update, clear, current and user_id never block on the network;
// the routed calls block for their request (call them on the blocking pool,
// or use the _async forms).
//
// Locks of a GatewayState, in this order and never reversed: the gateway
// configuration, then its token reserve. The remaining ones (last dictation,
// remembered application, access-token epoch, client options) are each taken
// alone. None is held across a request, an event or a call out of the
// gateway. The sign-in state's locks (account/native_auth.h) all come before
// the gateway's: dictation preparation installs with control_lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/http_client.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "platform/time_limit.h"

namespace host {
class App;
}

namespace account::account_gate {

struct AccountGateConfig {
  bool native_broker = false;                     // "nativeBroker": true for the broker kind
  std::optional<std::string> supabase_url;        // "supabaseUrl": the cloud functions' project address
  std::optional<std::string> anon_key;            // "anonKey": sent as "apikey"
  std::optional<std::string> access_token;        // "accessToken": the user's token for the functions (secret)
  std::optional<int64_t> expires_at;              // "expiresAt": Unix seconds when the credential in use expires
  std::optional<std::string> user_id;             // "userId"
  std::optional<std::string> sorvane_api_url;     // "sorvaneApiUrl": the maker API's base address
  std::optional<std::string> sorvane_capability;  // "sorvaneCapability": the capability token (secret)
  uint64_t generation = 0;  // assigned by update; never read from JSON
};

// ---- rules on one configuration ----

// The maker endpoint: sorvaneApiUrl without trailing "/" and the capability,
// when both are non-empty.
struct MakerEndpoint {
  std::string base_url;
  std::string capability;
};
std::optional<MakerEndpoint> cloudflare_api(const AccountGateConfig& config);

// Broker kind: a non-empty userId and a maker endpoint. Functions kind:
// non-empty supabaseUrl, anonKey and accessToken.
bool is_complete(const AccountGateConfig& config);
// "Cloudflare" with a maker endpoint, "Supabase" otherwise (for log lines).
std::string_view route_label(const AccountGateConfig& config);
// a is complete, and a and b share generation, userId and kind.
bool same_generation(const AccountGateConfig& a, const AccountGateConfig& b);
// The credential a refresh must replace: the capability for the broker kind,
// else the access token.
std::optional<std::string> refresh_credential(const AccountGateConfig& config);

// Reads the argument of update_account_gate: null counts as absent, unknown
// keys are ignored; a non-boolean nativeBroker, a non-text text field or an
// expiresAt that is not a signed 64-bit integer fails (code "invalid_record").
// The generation is 0.
common::Result<AccountGateConfig> read_config(const nlohmann::json& value);

// Where a configuration handed in from outside may send its tokens: https
// base addresses of these origins only. Empty means none is trusted.
struct TrustedOrigins {
  std::string maker_api;        // e.g. "https://api.sorvane.com"
  std::string cloud_functions;  // e.g. "https://sorvane.supabase.co"
  static TrustedOrigins configured();  // config::endpoints()
};
// Accepts a configuration whose sorvaneApiUrl and supabaseUrl, when present,
// are https addresses of the trusted origins (a path is allowed; user info,
// a query or a fragment are not) and whose userId, when present, is a UUID
// (it becomes a folder name). The error (code "invalid_config") names the key.
common::Status check_config(const AccountGateConfig& config, const TrustedOrigins& trusted);

// A routed call's limits. Every call has a budget.
struct CallLimits {
  std::chrono::milliseconds budget{120000};  // from sending until the last byte
  size_t max_reply_bytes = 8 * 1024 * 1024;
  // A member the reply gives twice refuses it ("invalid_json"), unless a list
  // is given here: then the repeats are listed for the caller's own readers
  // (common/strict_json.h).
  std::vector<common::strict_json::Repeat>* repeats = nullptr;
};

// The realtime-token reserve's cell (filled by the realtime-token work).
struct Reserve {
  std::string token;
  std::string user_id;
  std::chrono::system_clock::time_point expiry;
  std::chrono::steady_clock::time_point minted_at;
  uint64_t generation = 0;
};

// "account-gate-message" {reason, message}, members in that order.
nlohmann::ordered_json block_message_json(std::string_view reason, std::string_view message);
// Emits it to all windows; nothing without an application.
void emit_block(host::App* app, std::string_view reason, std::string_view message);

// The error text of a failed reply: "detail", "reason" or "error" when text;
// an "error" object's "code" (text) or else its "message" (text); otherwise
// "<name>_failed_<status>".
std::string json_error_message(const nlohmann::json& reply, std::string_view name, int status);

// Removes the query of every web address in `text` (client errors may quote
// the address they failed on).
std::string without_queries(std::string_view text);

// The options of the gateway's HTTP client: https only, no redirects,
// connecting limited to 10 s, no overall limit (each call sets its own), the
// test CA when the test-control channel named one.
common::http::ClientOptions default_client_options();

}  // namespace account::account_gate

namespace account {

class GatewayState {
 public:
  using AccountGateConfig = account_gate::AccountGateConfig;
  using Reserve = account_gate::Reserve;
  using CallLimits = account_gate::CallLimits;

  GatewayState();  // default_client_options()
  explicit GatewayState(common::http::ClientOptions options);
  GatewayState(const GatewayState&) = delete;
  GatewayState& operator=(const GatewayState&) = delete;

  // ---- the configuration ----

  // Installs a configuration: keeps the generation when the stored one is
  // complete for the same user and kind, otherwise starts a new one; drops a
  // pre-minted token of another generation; prints
  //   [ts] [AccountGate] config updated mint_target=<label> api_url=<url or (none)> capability=<present|absent>
  // and wakes the waiters of the access-token notification. When the user
  // dictated within the last 1,800 s and an application is remembered, the
  // realtime-token reserve refill runs (set_reserve_refill).
  void update(AccountGateConfig config);
  // Forgets the configuration and the pre-minted token; starts a new
  // generation. Prints nothing and wakes nobody.
  void clear();
  // A copy of the stored configuration, only when it is complete.
  std::optional<AccountGateConfig> current() const;
  // userId of current(): the owner key of every per-user local file.
  std::optional<std::string> user_id() const;

  // Remembers the application for background work (replaces the previous one;
  // null forgets it). The App must outlive its remembering: close() forgets it.
  void remember_app(host::App* app);

  // The application is exiting: the application is forgotten and never
  // remembered again, no reserve refill starts, realtime-token mints in flight
  // are abandoned and waits for a new access token end, so none of that work
  // holds the exit up or outlives the application. For good.
  void close();
  bool closed() const;

  // The access-token notification: fired by every update, waking only those
  // already waiting. Read the epoch, re-read the configuration, then wait with
  // the epoch read, so an update in between is not lost.
  uint64_t access_token_epoch() const;
  // True when an update fired after `seen` was read; false at the deadline.
  bool wait_access_token_refreshed(uint64_t seen, std::chrono::steady_clock::time_point deadline);

  // ---- the realtime-token reserve's cells ----

  std::optional<Reserve> reserve() const;
  void set_reserve(std::optional<Reserve> reserve);
  // Runs `op` holding the configuration lock and then the reserve lock, with
  // the stored configuration (complete or not) and the reserve slot: the one
  // way to act on the slot only while the configuration is still the one a
  // caller started from. `op` must not block.
  void with_reserve(const std::function<void(const AccountGateConfig& stored, std::optional<Reserve>& slot)>& op);
  // The refill in flight (account/realtime_token.h): admits one refill per
  // generation. True when the value read was not `generation` and one
  // compare-and-swap replaced it by `generation`.
  bool claim_refill(uint64_t generation);
  // Back to "none", only when the value is still `generation`.
  void end_refill(uint64_t generation);
  // When a realtime token was last acquired (nothing: never in this process),
  // read on `clock`'s monotonic time (null: the system's), which update reads too.
  void set_last_dictation_at(std::optional<std::chrono::steady_clock::time_point> when,
                             std::shared_ptr<const platform::Clock> clock = nullptr);
  // What update runs to refill the reserve; nothing: no refill. It must return
  // at once (the work goes to a task): update may run with the sign-in state's
  // control lock held.
  void set_reserve_refill(std::function<void(host::App&)> refill);

  // ---- calls to the cloud ----

  // The HTTP client every gateway call shares (default_client_options unless
  // replaced). "client_unavailable" when the HTTP library cannot start.
  common::Result<common::http::Client> client() const;
  // Bearer tokens travel on this client: https only, whatever `options` ask.
  void set_client_options(common::http::ClientOptions options);
  // The options client() builds with, for a call that sets its own budget.
  common::http::ClientOptions client_options() const;

  // Error codes of a routed call (the message is the text callers show or log):
  //   "signed_out"       no complete configuration; "account-gate-message" emitted, nothing sent
  //   "service_refused"  a status outside 200..299; the message from json_error_message
  //   "transport_*", "invalid_json", "response_too_large"   the request or its reply failed;
  //                      reported on "dev-log" as "[<route>] <name> request failed: <text>"

  // POST `body` to the maker API at `path` (with a maker endpoint) or to the
  // cloud function `name`; the reply of a 2xx status as JSON. Blocks.
  common::Result<nlohmann::json> invoke_routed_json(host::App* app, const nlohmann::json& body, std::string_view path,
                                                    std::string_view name, const CallLimits& limits = {});
  // The same on the blocking pool; `done` runs there once. The task keeps
  // `self` alive.
  static void invoke_routed_json_async(std::shared_ptr<GatewayState> self, host::App* app, nlohmann::json body,
                                       std::string path, std::string name,
                                       std::function<void(common::Result<nlohmann::json>)> done);
  // Text cleanup ("/v1/dictation/cleanup", "cleanup_transcript") within
  // `time_limit` (on the App's clock or in real time, whichever first). Nothing: the limit passed first, or `stop` (polled during
  // the call, at least once a second) answered true, and the call was
  // abandoned. Blocks.
  std::optional<common::Result<nlohmann::json>> invoke_cleanup_json(host::App* app, const nlohmann::json& body,
                                                                    std::chrono::milliseconds time_limit,
                                                                    const std::function<bool()>& stop = nullptr);
  // The Assistant ("/v1/command", "command_mode_chat"). The reply's repeated
  // members go to `repeats` when given (the card reader refuses the cards
  // holding them, the answer stands). Blocks; `stop` (polled during the call,
  // at least once a second) answering true abandons it with the code
  // "cancelled".
  common::Result<nlohmann::json> invoke_command_json(host::App* app, const nlohmann::json& body,
                                                     std::vector<common::strict_json::Repeat>* repeats = nullptr,
                                                     const std::function<bool()>& stop = nullptr);

  // A request to "<maker base>/v1/meetings/<path>" with the capability as bearer,
  // to send with client(); the caller adds body, headers and a time budget.
  // Without a maker endpoint: "Sign in again to use Meetings in the cloud."
  // (code "signed_out"). With `owner`, the same error unless the
  // configuration it is built from is that user's, so a meeting's transcript
  // never travels on another account's capability.
  common::Result<common::http::Request> meeting_request(std::string_view method, std::string_view path,
                                                        std::optional<std::string_view> owner = std::nullopt) const;
  // GET "<maker base>/v1/weather" likewise; without one: "weather_session_expired".
  common::Result<common::http::Request> home_weather_request() const;

 private:
  std::optional<common::Result<nlohmann::json>> routed(host::App* app, const nlohmann::json& body,
                                                       std::string_view path, std::string_view name,
                                                       const CallLimits& limits,
                                                       const std::optional<platform::TimeLimit>& time_limit,
                                                       const std::function<bool()>& stop);
  common::Result<common::http::Request> maker_request(std::string method, const std::string& url_path,
                                                      const char* signed_out_text,
                                                      std::optional<std::string_view> owner = std::nullopt) const;

  // The configuration with its generation; taken before reserve_mu_.
  mutable std::mutex config_mu_;
  AccountGateConfig config_;
  // The one pre-minted realtime token; taken after config_mu_ when both are held.
  mutable std::mutex reserve_mu_;
  std::optional<Reserve> reserve_;
  // The generation whose refill runs; 0: none.
  std::atomic<uint64_t> refill_in_flight_{0};
  // Each taken alone.
  mutable std::mutex last_dictation_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_dictation_at_;
  std::shared_ptr<const platform::Clock> last_dictation_clock_;
  mutable std::mutex app_mu_;
  host::App* app_ = nullptr;  // nothing once closed
  std::atomic<bool> closed_{false};
  std::function<void(host::App&)> refill_;
  mutable std::mutex refresh_mu_;
  std::condition_variable refresh_cv_;
  uint64_t refresh_epoch_ = 0;
  mutable std::mutex client_mu_;
  common::http::ClientOptions client_options_;
};

}  // namespace account
