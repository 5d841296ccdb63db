/*
 * Holds the account configuration that decides where signed-in requests go and builds and sends
 * those requests. A configuration is parsed by read_config, checked against known origins by
 * check_config and stored by update, which gives it a generation number. Named operations then
 * pass through routed, which takes one snapshot, picks the Cloudflare or the Supabase route from
 * it and hands the request to send_json. The reserve is tied to a generation and is dropped when
 * the account changes. Where both are needed, config_mu_ is taken before reserve_mu_. A refresh
 * epoch wakes threads waiting for a new access token.
 */
#include "account/account_gate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "config/endpoints.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/test_control.h"
#include "text/unicode.h"
#include "host/dev_log.h"
#include "platform/desktop.h"

namespace account::account_gate {
namespace {

using common::http::Flow;
using common::http::Outcome;
using text::unicode::ascii_lower;

// Compared with whole elapsed seconds, which are truncated: 1799.9 s counts as 1799 and still
// refills, 1800 s does not.
constexpr int64_t RESERVE_REFILL_WINDOW_S = 1799;  // refill when the user dictated at most this long ago

const char* SIGNED_OUT_MESSAGE = "Sign in to Sorvane before using this Sorvane service.";

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// "https://host[:port]" in lower case, ":443" dropped, for an https address
// whose rest is empty or a path; nothing for anything else (another scheme,
// user info, a query, a fragment, spaces or control characters).
std::optional<std::string> https_origin(std::string_view url) {
  static constexpr std::string_view SCHEME = "https://";
  // An address that is just the scheme is refused here too, so the authority taken below starts
  // inside the string.
  if (url.size() <= SCHEME.size() || ascii_lower(url.substr(0, SCHEME.size())) != SCHEME) return std::nullopt;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x7F up are refused as well, so an international host name has to arrive in its
    // ASCII form.
    if (b <= 0x20 || b >= 0x7F) return std::nullopt;
  }
  const std::string_view rest = url.substr(SCHEME.size());
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // A backslash is refused because URL parsers disagree on whether it ends the host; '@' would put
  // user info in front of the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  if (end != std::string_view::npos) {
    const std::string_view path = rest.substr(end);
    if (path.front() != '/' || path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  }
  std::string origin = ascii_lower(authority);
  // 443 is the https default, so both spellings must compare equal: "api.example:443" becomes
  // "api.example". "api.example:8443" ends in "8443", not ":443", and keeps its port.
  if (origin.size() > 4 && origin.compare(origin.size() - 4, 4, ":443") == 0) origin.resize(origin.size() - 4);
  if (origin.empty() || origin.back() == ':') return std::nullopt;
  return std::string(SCHEME) + origin;
}

common::Error config_error(const std::string& key, const std::string& why) {
  return common::Error("invalid_config", "key \"" + key + "\": " + why);
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Filled in two steps: the status when the response head arrives, the value after the whole body
// has parsed. The value is meaningful only when send_json returns Replied.
struct Sent {
  int status = 0;
  nlohmann::json value;
};

// Replied means a JSON reply of whatever status, so the caller still has to judge the status.
// TimeLimit also covers a call abandoned because stop answered true.
enum class Ended { Replied, Failed, TimeLimit };

// Sends one routed request and reads its reply as JSON. `time_limit` (when
// set) or `stop` answering true abandons the call; otherwise the budget of
// `limits` bounds it.
Ended send_json(common::http::ClientOptions options, const common::http::Request& request, const CallLimits& limits,
                const std::optional<platform::TimeLimit>& time_limit, const std::function<bool()>& stop,
                Sent* sent, common::Error* error) {
  options.total_timeout_ms = limits.budget.count();
  auto http = common::http::Client::create(options);
  if (!http) {
    *error = http.take_error();
    return Ended::Failed;
  }
  common::http::Request bounded = request;
  bounded.max_body_bytes = limits.max_reply_bytes;
  std::string body;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    sent->status = head.status;
    return Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return Flow::Continue;
  };
  // The hook is installed only when there is something to ask, so a call with neither a limit nor
  // a stop function has no way to be cancelled.
  if (time_limit || stop) {
    handlers.cancelled = [&time_limit, &stop] {
      return (time_limit && time_limit->passed()) || (stop && stop());
    };
  }
  auto outcome = http->send(bounded, handlers);
  if (outcome && *outcome == Outcome::Cancelled) return Ended::TimeLimit;
  // The client's own budget equals the time limit and may fire first, a little early by its own clock.
  if (!outcome && time_limit &&
      (outcome.error().code == "transport_timeout" || time_limit->passed()))
    return Ended::TimeLimit;
  // Transport messages can quote the request address; its query is cut before the message reaches
  // a log or the caller.
  if (!outcome) {
    *error = common::Error(outcome.error().code, without_queries(outcome.error().message));
    return Ended::Failed;
  }
  // Parsing comes before any look at the status, so a 502 with an HTML page ends as invalid_json,
  // not as a refusal by the service.
  auto value = common::strict_json::parse(body, {.repeats = limits.repeats});
  if (!value) {
    *error = common::Error("invalid_json", "the reply is not JSON: " + value.error().message);
    return Ended::Failed;
  }
  sent->value = std::move(*value);
  return Ended::Replied;
}

}  // namespace

// ---- rules on one configuration ----

std::optional<MakerEndpoint> cloudflare_api(const AccountGateConfig& config) {
  // The Cloudflare route needs both an address and a capability. An address made only of slashes
  // trims to nothing and counts as missing, which the second check catches.
  if (!config.sorvane_api_url || !non_empty(config.sorvane_capability)) return std::nullopt;
  std::string base = trim_trailing_slashes(*config.sorvane_api_url);
  if (base.empty()) return std::nullopt;
  return MakerEndpoint{std::move(base), *config.sorvane_capability};
}

// With the native broker, a user id and the Cloudflare pair are required. Without it, the three
// Supabase values are required even if the Cloudflare pair is present, because the pair alone does
// not make such a configuration usable.
bool is_complete(const AccountGateConfig& config) {
  if (config.native_broker) return non_empty(config.user_id) && cloudflare_api(config).has_value();
  return non_empty(config.supabase_url) && non_empty(config.anon_key) && non_empty(config.access_token);
}

// Tests the same condition that routed uses to choose the address, so the label in the logs
// matches where the request went. A configuration holding both sets of values goes to Cloudflare.
std::string_view route_label(const AccountGateConfig& config) {
  return cloudflare_api(config) ? "Cloudflare" : "Supabase";
}

// Tokens are left out of the comparison, so a renewed token still counts as the same generation.
// Only the first argument is checked for completeness, which makes the order of arguments matter.
bool same_generation(const AccountGateConfig& a, const AccountGateConfig& b) {
  return is_complete(a) && a.generation == b.generation && a.user_id == b.user_id && a.native_broker == b.native_broker;
}

// Returned as stored: it may be absent or an empty string, also when the configuration is
// incomplete.
std::optional<std::string> refresh_credential(const AccountGateConfig& config) {
  return config.native_broker ? config.sorvane_capability : config.access_token;
}

// The reader collects failures, so one check after the last field covers them all. The generation
// is not read from the JSON; update assigns it.
common::Result<AccountGateConfig> read_config(const nlohmann::json& value) {
  common::strict_json::ObjectReader r(value, "config");
  AccountGateConfig c;
  c.native_broker = r.optional<bool>("nativeBroker").value_or(false);
  c.supabase_url = r.optional<std::string>("supabaseUrl");
  c.anon_key = r.optional<std::string>("anonKey");
  c.access_token = r.optional<std::string>("accessToken");
  c.expires_at = r.optional<int64_t>("expiresAt");
  c.user_id = r.optional<std::string>("userId");
  c.sorvane_api_url = r.optional<std::string>("sorvaneApiUrl");
  c.sorvane_capability = r.optional<std::string>("sorvaneCapability");
  if (!r.ok()) return r.error();
  return c;
}

TrustedOrigins TrustedOrigins::configured() {
  return TrustedOrigins{config::endpoints().maker_api, config::endpoints().cloud_functions};
}

common::Status check_config(const AccountGateConfig& config, const TrustedOrigins& trusted) {
  auto check_url = [](const std::optional<std::string>& url, const std::string& trusted_base,
                      const char* key) -> common::Status {
    if (!url || url->empty()) return common::ok_status();
    const auto origin = https_origin(*url);
    if (!origin) return config_error(key, "expected an https address without user info, query or fragment");
    const auto allowed = https_origin(trusted_base);
    if (!allowed || *origin != *allowed) return config_error(key, "this address is not one of the program's services");
    return common::ok_status();
  };
  if (auto st = check_url(config.sorvane_api_url, trusted.maker_api, "sorvaneApiUrl"); !st) return st;
  if (auto st = check_url(config.supabase_url, trusted.cloud_functions, "supabaseUrl"); !st) return st;
  if (config.user_id && !native_auth::is_uuid(*config.user_id)) return config_error("userId", "expected a UUID");
  return common::ok_status();
}

common::http::ClientOptions default_client_options() {
  common::http::ClientOptions o;
  o.connect_timeout_ms = 10000;
  o.total_timeout_ms = 0;  // each call sets its own budget
  o.https_only = true;
  o.ca_file = host::test_ca_file();  // empty in a person's run: the system store
  return o;
}

nlohmann::ordered_json block_message_json(std::string_view reason, std::string_view message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["reason"] = reason;
  payload["message"] = message;
  return payload;
}

// Without an app the message is dropped, and the caller learns of the block from the returned
// error alone.
void emit_block(host::App* app, std::string_view reason, std::string_view message) {
  if (app == nullptr) return;
  app->emit("account-gate-message", block_message_json(reason, message));
}

}  // namespace account::account_gate

namespace account {

using namespace account_gate;

GatewayState::GatewayState() : GatewayState(default_client_options()) {}

// Goes through the setter so that the https rule also holds for options given at construction.
GatewayState::GatewayState(common::http::ClientOptions options) { set_client_options(std::move(options)); }

// ---- the configuration ----

void GatewayState::update(AccountGateConfig config) {
  {
    std::lock_guard<std::mutex> gate(config_mu_);
    const AccountGateConfig& old = config_;
    // A renewed token for the same user and broker mode keeps the generation; a change of either,
    // or an incomplete old configuration, starts a new one. With generation 4 stored, a new token
    // stays at 4, while another user moves to 5 and the reserve of 4 is dropped below.
    const bool keeps = is_complete(old) && old.user_id == config.user_id && old.native_broker == config.native_broker;
    config.generation = keeps ? old.generation : old.generation + 1;
    {
      // Both locks are held until the new configuration is stored, so with_reserve cannot see the
      // new account next to the old account's reserve.
      std::lock_guard<std::mutex> reserve(reserve_mu_);
      if (reserve_ && reserve_->generation != config.generation) reserve_.reset();
    }
    // Only whether a capability is present: never the token.
    common::log_out("AccountGate", "config updated mint_target=" + std::string(route_label(config)) +
                                       " api_url=" + config.sorvane_api_url.value_or("(none)") +
                                       " capability=" + (non_empty(config.sorvane_capability) ? "present" : "absent"));
    config_ = std::move(config);
  }
  {
    // Raised after the configuration is stored, so a woken waiter that calls current reads the new
    // one. The epoch moves on every update, even when the token is unchanged.
    std::lock_guard<std::mutex> lock(refresh_mu_);
    ++refresh_epoch_;
  }
  refresh_cv_.notify_all();

  {
    std::lock_guard<std::mutex> lock(last_dictation_mu_);
    if (!last_dictation_at_) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(platform::steady_now(last_dictation_clock_.get()) -
                                                                          *last_dictation_at_);
    if (elapsed.count() > RESERVE_REFILL_WINDOW_S) return;
  }
  host::App* app;
  std::function<void(host::App&)> refill;
  {
    // Copied out so that the refill runs with none of these locks held and may itself call current
    // or with_reserve; the mutexes are not recursive.
    std::lock_guard<std::mutex> lock(app_mu_);
    app = app_;
    refill = refill_;
  }
  if (app && refill) refill(*app);
}

void GatewayState::clear() {
  std::lock_guard<std::mutex> gate(config_mu_);
  // The number outlives the cleared data so that work begun for the old account cannot match a
  // later one. From 7, clearing gives 8, and the next update finds an incomplete configuration and
  // moves on to 9.
  const uint64_t next = config_.generation + 1;
  config_ = AccountGateConfig();
  config_.generation = next;
  std::lock_guard<std::mutex> reserve(reserve_mu_);
  reserve_.reset();
}

// Returns a copy, or nothing when the stored values are incomplete. Callers should use one copy
// for a whole operation, since a second call may return another account.
std::optional<AccountGateConfig> GatewayState::current() const {
  AccountGateConfig copy;
  {
    std::lock_guard<std::mutex> gate(config_mu_);
    copy = config_;
  }
  if (!is_complete(copy)) return std::nullopt;
  return copy;
}

std::optional<std::string> GatewayState::user_id() const {
  auto config = current();
  // An empty id would name no folder at all; it counts as none.
  if (!config || !non_empty(config->user_id)) return std::nullopt;
  return config->user_id;
}

void GatewayState::remember_app(host::App* app) {
  std::lock_guard<std::mutex> lock(app_mu_);
  // Checked under the lock that close holds while it sets the flag, so no app can be stored after
  // closing.
  if (closed_.load()) return;
  app_ = app;
}

void GatewayState::close() {
  {
    std::lock_guard<std::mutex> lock(app_mu_);
    // Set before the epoch is raised, so a waiter woken by close already finds closed answering
    // true.
    closed_.store(true);
    app_ = nullptr;
  }
  // Wakes the waiters for a new access token: they see the gateway closed.
  {
    std::lock_guard<std::mutex> lock(refresh_mu_);
    ++refresh_epoch_;
  }
  refresh_cv_.notify_all();
}

bool GatewayState::closed() const { return closed_.load(); }

// Read this before reading the token that may turn out stale, then pass it to
// wait_access_token_refreshed. Read afterwards, it could already include the update being waited
// for, and the wait would run to its deadline.
uint64_t GatewayState::access_token_epoch() const {
  std::lock_guard<std::mutex> lock(refresh_mu_);
  return refresh_epoch_;
}

// Returns at once if the epoch has already moved past seen, and false if the deadline passes
// first. True can also mean that the gateway closed, so the caller must check closed and read the
// configuration again.
bool GatewayState::wait_access_token_refreshed(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(refresh_mu_);
  return refresh_cv_.wait_until(lock, deadline, [&] { return refresh_epoch_ != seen; });
}

std::optional<Reserve> GatewayState::reserve() const {
  std::lock_guard<std::mutex> lock(reserve_mu_);
  return reserve_;
}

// Stores the value without comparing generations. Use with_reserve when the decision depends on
// the stored configuration.
void GatewayState::set_reserve(std::optional<Reserve> r) {
  std::lock_guard<std::mutex> lock(reserve_mu_);
  reserve_ = std::move(r);
}

// Runs op with both locks held, so a check of the generation and a change of the slot are one
// step. The op must be short and must not call current, reserve, set_reserve or update on this
// object, which would lock the same mutex twice.
void GatewayState::with_reserve(
    const std::function<void(const AccountGateConfig& stored, std::optional<Reserve>& slot)>& op) {
  std::lock_guard<std::mutex> gate(config_mu_);
  std::lock_guard<std::mutex> reserve(reserve_mu_);
  op(config_, reserve_);
}

// Zero marks that no refill is running. A second claim for the same generation fails, while a
// claim for a different one replaces the earlier: with 4 running, 5 succeeds. Of two threads
// racing from the same value, the exchange lets one win.
bool GatewayState::claim_refill(uint64_t generation) {
  uint64_t seen = refill_in_flight_.load();
  if (seen == generation) return false;
  return refill_in_flight_.compare_exchange_strong(seen, generation);
}

void GatewayState::end_refill(uint64_t generation) {
  uint64_t expected = generation;
  // Clears the mark only if it still belongs to this generation. When 5 has replaced 4, the late
  // end of 4 changes nothing and the claim of 5 stands.
  refill_in_flight_.compare_exchange_strong(expected, 0);
}

// The clock is kept with the instant because update must measure the elapsed time on the clock
// that produced it. Passing no instant stops update from starting a refill.
void GatewayState::set_last_dictation_at(std::optional<std::chrono::steady_clock::time_point> when,
                                        std::shared_ptr<const platform::Clock> clock) {
  std::lock_guard<std::mutex> lock(last_dictation_mu_);
  last_dictation_at_ = when;
  last_dictation_clock_ = std::move(clock);
}

void GatewayState::set_reserve_refill(std::function<void(host::App&)> refill) {
  std::lock_guard<std::mutex> lock(app_mu_);
  refill_ = std::move(refill);
}

// The routed call of every named operation. Nothing: the time limit passed
// or `stop` answered true.
std::optional<common::Result<nlohmann::json>> GatewayState::routed(
    host::App* app, const nlohmann::json& body, std::string_view path, std::string_view name, const CallLimits& limits,
    const std::optional<platform::TimeLimit>& time_limit, const std::function<bool()>& stop) {
  // One snapshot supplies the address, the credentials and the label, so an update during the call
  // cannot mix two accounts.
  auto config = current();
  if (!config) {
    emit_block(app, "signed_out", SIGNED_OUT_MESSAGE);
    return common::Result<nlohmann::json>(common::Error::code_only("signed_out"));
  }
  common::http::Request request;
  request.method = "POST";
  const std::string_view label = route_label(*config);
  // The two routes name an operation differently: path serves Cloudflare and name serves Supabase.
  // A command goes to "/v1/command" on the first and "/functions/v1/command_mode_chat" on the
  // second.
  if (auto maker = cloudflare_api(*config)) {
    request.url = maker->base_url + std::string(path);
    request.headers.push_back({"Authorization", "Bearer " + maker->capability, /*sensitive=*/true});
  } else {
    request.url = trim_trailing_slashes(*config->supabase_url) + "/functions/v1/" + std::string(name);
    request.headers.push_back({"apikey", *config->anon_key, /*sensitive=*/true});
    request.headers.push_back({"Authorization", "Bearer " + *config->access_token, /*sensitive=*/true});
  }
  request.headers.push_back({"Content-Type", "application/json"});
  // Invalid UTF-8 in a string is replaced by U+FFFD; with the default handler, dump would throw
  // instead.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  common::http::ClientOptions client_options;
  {
    // The options are copied so that the lock is not held during the network call.
    std::lock_guard<std::mutex> lock(client_mu_);
    client_options = client_options_;
  }

  Sent sent;
  common::Error failure;
  switch (send_json(client_options, request, limits, time_limit, stop, &sent, &failure)) {
    case Ended::TimeLimit:
      return std::nullopt;
    case Ended::Failed:
      host::log_dev(label, std::string(name) + " request failed: " + failure.message);
      return common::Result<nlohmann::json>(std::move(failure));
    case Ended::Replied:
      break;
  }
  // Any other status becomes service_refused, with the text taken from the reply where it offers
  // one.
  if (is_2xx(sent.status)) return common::Result<nlohmann::json>(std::move(sent.value));
  return common::Result<nlohmann::json>(
      common::Error("service_refused", json_error_message(sent.value, name, sent.status)));
}

// ---- calls to the cloud ----

common::Result<common::http::Client> GatewayState::client() const {
  common::http::ClientOptions options;
  {
    std::lock_guard<std::mutex> lock(client_mu_);
    options = client_options_;
  }
  return common::http::Client::create(std::move(options));
}

void GatewayState::set_client_options(common::http::ClientOptions options) {
  // Bearer tokens travel on this client: https only, whatever the caller asked.
  options.https_only = true;
  std::lock_guard<std::mutex> lock(client_mu_);
  client_options_ = std::move(options);
}

common::http::ClientOptions GatewayState::client_options() const {
  std::lock_guard<std::mutex> lock(client_mu_);
  return client_options_;
}

common::Result<nlohmann::json> GatewayState::invoke_routed_json(host::App* app, const nlohmann::json& body,
                                                                std::string_view path, std::string_view name,
                                                                const CallLimits& limits) {
  auto result = routed(app, body, path, name, limits, std::nullopt, nullptr);
  // Without a time limit the call always ends with a result.
  return std::move(*result);
}

// The task owns a share of the gateway, which keeps it alive until done returns. The app is a
// plain pointer and must stay valid that long. The callback runs on the blocking worker, not on
// the caller's thread.
void GatewayState::invoke_routed_json_async(std::shared_ptr<GatewayState> self, host::App* app, nlohmann::json body,
                                            std::string path, std::string name,
                                            std::function<void(common::Result<nlohmann::json>)> done) {
  host::runtime::spawn_blocking([self = std::move(self), app, body = std::move(body), path = std::move(path),
                                 name = std::move(name), done = std::move(done)] {
    done(self->invoke_routed_json(app, body, path, name));
  });
}

std::optional<common::Result<nlohmann::json>> GatewayState::invoke_cleanup_json(host::App* app,
                                                                                const nlohmann::json& body,
                                                                                std::chrono::milliseconds time_limit,
                                                                                const std::function<bool()>& stop) {
  // Measured on the application's clock and in real time, whichever runs out first.
  const platform::Clock* clock = app ? &app->desktop().clock() : nullptr;
  // A limit beyond a year means no limit of its own (the default budget still bounds the call).
  constexpr auto UNBOUNDED = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 366));
  std::optional<platform::TimeLimit> deadline;
  CallLimits limits;
  if (time_limit < UNBOUNDED) {
    deadline.emplace(clock, time_limit);
    // A limit of zero or less still gives the client a budget of 1 ms, so it is not handed a zero
    // or negative timeout.
    limits.budget = std::max(std::chrono::milliseconds(1), time_limit);
  }
  return routed(app, body, "/v1/dictation/cleanup", "cleanup_transcript", limits, deadline, stop);
}

common::Result<nlohmann::json> GatewayState::invoke_command_json(host::App* app, const nlohmann::json& body,
                                                                 std::vector<common::strict_json::Repeat>* repeats,
                                                                 const std::function<bool()>& stop) {
  CallLimits limits;
  limits.repeats = repeats;
  auto result = routed(app, body, "/v1/command", "command_mode_chat", limits, std::nullopt, stop);
  // No time limit is passed, so an empty result here can only mean that stop answered true.
  if (!result) return common::Error("cancelled", "the request was abandoned");
  return std::move(*result);
}

// Builds a request without sending it and works on the Cloudflare route alone: a configuration
// with just the Supabase values gets signed_out too. When an owner is given, it must equal the
// current user, so work begun for one account is not sent with another's capability after a
// switch.
common::Result<common::http::Request> GatewayState::maker_request(std::string method, const std::string& url_path,
                                                                  const char* signed_out_text,
                                                                  std::optional<std::string_view> owner) const {
  auto config = current();
  std::optional<MakerEndpoint> maker;
  if (config && (!owner || config->user_id == *owner)) maker = cloudflare_api(*config);
  if (!maker) return common::Error("signed_out", signed_out_text);
  common::http::Request request;
  request.method = std::move(method);
  request.url = maker->base_url + url_path;
  request.headers.push_back({"Authorization", "Bearer " + maker->capability, /*sensitive=*/true});
  return request;
}

// The path is joined after a slash, so it comes without a leading one: "abc/notes" gives
// "/v1/meetings/abc/notes".
common::Result<common::http::Request> GatewayState::meeting_request(std::string_view method, std::string_view path,
                                                                    std::optional<std::string_view> owner) const {
  return maker_request(std::string(method), "/v1/meetings/" + std::string(path),
                       "Sign in again to use Meetings in the cloud.", owner);
}

common::Result<common::http::Request> GatewayState::home_weather_request() const {
  // The last argument becomes the error's message; its code remains signed_out.
  return maker_request("GET", "/v1/weather", "weather_session_expired");
}

}  // namespace account

namespace account::account_gate {

// Looks for a string under detail, reason and error, in that order, then inside an error object.
// There, message is read only when code is absent: {"error":{"code":"busy","message":"Wait"}}
// gives "busy". If nothing fits, name and status form the text, as in
// "command_mode_chat_failed_500".
std::string json_error_message(const nlohmann::json& reply, std::string_view name, int status) {
  if (reply.is_object()) {
    for (const char* key : {"detail", "reason", "error"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
    auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      auto code = error->find("code");
      if (code != error->end()) {
        if (code->is_string()) return code->get<std::string>();
      } else {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
      }
    }
  }
  return std::string(name) + "_failed_" + std::to_string(status);
}

std::string without_queries(std::string_view text) {
  const std::string folded = ascii_lower(text);  // schemes in any letter case
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t http = folded.find("http", i);
    if (http == std::string_view::npos) break;
    const std::string_view tail = text.substr(http);
    const bool is_url = ascii_lower(tail.substr(0, 7)) == "http://" || ascii_lower(tail.substr(0, 8)) == "https://";
    if (!is_url) {
      // A bare "http", as in "http error", is copied through and skipped, so the search moves on
      // by at least four characters and the loop ends.
      out.append(text.substr(i, http + 4 - i));
      i = http + 4;
      continue;
    }
    out.append(text.substr(i, http - i));
    size_t end = http;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
           text[end] != '\'' && text[end] != '>') {
      ++end;
    }
    const std::string_view url = text.substr(http, end - http);
    // With neither mark present, cut is npos and the whole address is kept.
    const size_t cut = url.find_first_of("?#");
    out.append(url.substr(0, cut));
    i = end;
  }
  // Adds what follows the last address, or the whole text when it contains none.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace account::account_gate
