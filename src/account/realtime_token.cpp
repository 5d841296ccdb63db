/*
 * Obtains a speech token for one snapshot of the gateway's configuration, from a one-slot reserve
 * when it holds a fresh token and otherwise by an HTTP POST. The foreground path is
 * mint_elevenlabs_token: consume_reserve, then perhaps await_fresh_access_token, then mint_raw.
 * The background path is run_refill, which uses the same mint_raw and puts its token in the slot
 * through store_reserve. The state both paths share lives in GatewayState, while the functions
 * here work on copies. A copy can therefore go stale during a wait or a request, and the code
 * compares generations again before it uses or stores a result.
 */
#include "account/realtime_token.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "account/capability.h"
#include "account/native_auth.h"
#include "account/preparation.h"
#include "account/rfc3339.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "host/app.h"
#include "host/runtime.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/time_limit.h"

namespace account::realtime_token {
namespace {

using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

constexpr size_t MINT_REPLY_LIMIT_BYTES = 65536;
constexpr const char* MINT_FAILED_PREFIX = "Could not mint an ElevenLabs token with your Sorvane account: ";

Wall::time_point wall_now(const Context& ctx) { return platform::wall_now(ctx.clock.get()); }
Steady::time_point steady_now(const Context& ctx) { return platform::steady_now(ctx.clock.get()); }

int64_t unix_now(const Context& ctx) {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now(ctx).time_since_epoch()).count();
}

// A negative span becomes 0, because the cast to unsigned would otherwise turn -1 ms into a huge
// age.
uint64_t ms_between(Steady::time_point from, Steady::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

void emit_block(const Context& ctx, std::string_view reason, const std::string& message) {
  if (ctx.emit) ctx.emit("account-gate-message", account_gate::block_message_json(reason, message));
}

// mint_target appends a path with its own leading slash, so "host//" must become "host" to avoid a
// doubled slash in the address.
std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// False also when the gateway has no configuration any more, so a sign-out counts as a change of
// session.
bool still_current(const Context& ctx, const AccountGateConfig& snapshot) {
  auto current = ctx.gateway->current();
  return current && account_gate::same_generation(*current, snapshot);
}

void mark(const TokenTiming& timing, std::string_view name) {
  if (timing.mark) timing.mark(name);
}

void field(const TokenTiming& timing, std::string_view name, std::string_view value) {
  if (timing.field) timing.field(name, value);
}

// An optional text member: absent and null are nothing; another type fails.
bool read_text(const nlohmann::json& object, const char* key, std::optional<std::string>* out) {
  // True means acceptable, not found: for an absent or null member `*out` is left untouched and
  // the caller's optional stays empty.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

common::Error unreadable(std::string message) { return common::Error("invalid_mint_reply", std::move(message)); }

// The system's own clock, not the context's: the key must differ between two
// calls even when a test holds the context's clock still.
std::string idempotency_key() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Wall::now().time_since_epoch()).count();
  // A system clock set before 1970 yields a negative count, which is written as 0 to keep a minus
  // sign out of the number.
  return "mint-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

// ---- context ----

Context context_for(host::App& app) {
  Context ctx;
  ctx.gateway = app.state<GatewayState>();
  ctx.clock = app.desktop().clock_handle();
  ctx.app = &app;
  ctx.auth = app.state<NativeAuthState>();
  // The hooks below hold a plain pointer, so the App must outlive every copy of this context,
  // including the copies moved into background tasks.
  host::App* target = &app;
  ctx.start_preparation = [target] { native_auth::refresh_in_background(*target); };
  ctx.emit = [target](const std::string& event, const nlohmann::ordered_json& payload) { target->emit(event, payload); };
  ctx.request_hand_off = [target] { target->emit("account-token-refresh-requested", nlohmann::ordered_json::object()); };
  ctx.time_zone = system_time_zone;
  return ctx;
}

void install_reserve_refill(GatewayState& gateway) {
  // The callback captures nothing and builds a new context on each run. Storing a context in the
  // gateway instead would make the gateway own a shared pointer to itself.
  gateway.set_reserve_refill([](host::App& app) { refill_reserve_best_effort(context_for(app)); });
}

std::optional<std::string> system_time_zone() {
  // The marker "zoneinfo/" is 9 characters long, so "/usr/share/zoneinfo/Europe/Paris" yields
  // "Europe/Paris". A path that ends right after the marker names no zone.
  auto zone_of_path = [](std::string_view path) -> std::optional<std::string> {
    const size_t at = path.find("zoneinfo/");
    if (at == std::string_view::npos || at + 9 >= path.size()) return std::nullopt;
    return std::string(path.substr(at + 9));
  };
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view zone = tz;
    if (zone.front() == ':') zone.remove_prefix(1);
    // An absolute path in TZ decides the answer even when no zone can be cut from it;
    // /etc/localtime is not consulted then. A TZ of just ":" is empty by now and does fall through
    // to the link.
    if (!zone.empty() && zone.front() == '/') return zone_of_path(zone);
    if (!zone.empty()) return std::string(zone);
  }
  char target[PATH_MAX];
  // readlink writes no terminating zero, so the view below is built from the returned length. It
  // returns -1 when the path is missing or is not a symbolic link.
  const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  return zone_of_path(std::string_view(target, static_cast<size_t>(n)));
}

// ---- the mint ----

common::Result<MintReply> read_mint_reply(const nlohmann::json& value) {
  if (!value.is_object()) return unreadable("the mint reply is not a JSON object");
  MintReply reply;
  // The first member of a wrong type ends the read and is named in the error. Members not listed
  // here are ignored.
  for (auto [key, out] : {std::pair{"token", &reply.token}, std::pair{"expires_at", &reply.expires_at},
                          std::pair{"reason", &reply.reason}, std::pair{"detail", &reply.detail}}) {
    if (!read_text(value, key, out)) return unreadable(std::string("invalid type: member \"") + key + "\"");
  }
  auto error = value.find("error");
  if (error != value.end() && !error->is_null()) {
    MintError e;
    // Stays false for a number, a boolean or an array, and for an object whose "code" or "message"
    // is neither text nor null.
    bool fits = false;
    if (error->is_string()) {
      e.text = error->get<std::string>();
      fits = true;
    } else if (error->is_object()) {
      fits = read_text(*error, "code", &e.code) && read_text(*error, "message", &e.message);
    }
    if (!fits) return unreadable("data did not match any variant of untagged enum MintErrorField");
    reply.error = std::move(e);
  }
  return reply;
}

// Presence decides, not content: an empty text is still returned ahead of a code.
std::optional<std::string> mint_error_reason(const std::optional<MintError>& error) {
  if (!error) return std::nullopt;
  if (error->text) return error->text;
  if (error->code) return error->code;
  return error->message;
}

// With none of the three members and status 503, the refill's prefix gives "http_503" and the
// foreground's gives "mint_failed_503".
std::string failure_reason(const MintReply& reply, int status, std::string_view fallback_prefix) {
  if (reply.reason) return *reply.reason;
  if (auto r = mint_error_reason(reply.error)) return *r;
  if (reply.detail) return *reply.detail;
  return std::string(fallback_prefix) + std::to_string(status);
}

// mint_raw makes the same cloudflare_api test to choose its headers. The two must agree, or one
// service's credential would be sent to the other's address.
std::string mint_target(const AccountGateConfig& config) {
  if (auto maker = account_gate::cloudflare_api(config)) return maker->base_url + "/v1/dictation/token";
  return trim_trailing_slashes(config.supabase_url.value_or("")) + "/functions/v1/mint_elevenlabs_token";
}

std::string_view mint_target_label(const AccountGateConfig& config) { return account_gate::route_label(config); }

// The outer optional separates an abandoned call from a finished one, and the inner result
// separates a failed exchange from a reply. The HTTP status is not judged here: a 401 with a JSON
// body comes back as a Minted for the caller to examine, whereas a body that is not JSON is an
// error whatever its status.
std::optional<common::Result<Minted>> mint_raw(const Context& ctx, const AccountGateConfig& snapshot,
                                               std::chrono::milliseconds limit) {
  // The context's clock or real time, whichever runs out first (the client's own budget bounds it in real time too).
  const platform::TimeLimit time_limit(ctx.clock.get(), limit);
  if (ctx.gateway->closed()) return std::nullopt;
  std::optional<std::string> zone = ctx.time_zone ? ctx.time_zone() : std::nullopt;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // An empty zone name is treated like an unreadable one.
  body["time_zone"] = non_empty(zone) ? *zone : "UTC";

  common::http::Request request;
  request.method = "POST";
  request.url = mint_target(snapshot);
  request.max_body_bytes = MINT_REPLY_LIMIT_BYTES;
  if (auto maker = account_gate::cloudflare_api(snapshot)) {
    request.headers.push_back({"Authorization", "Bearer " + maker->capability, /*sensitive=*/true});
    // Made anew for each call, so the second attempt after a refusal carries a different key from
    // the first.
    request.headers.push_back({"Idempotency-Key", idempotency_key()});
    request.headers.push_back({"X-Sorvane-Platform", "macos"});
  } else {
    request.headers.push_back({"apikey", snapshot.anon_key.value_or(""), /*sensitive=*/true});
    request.headers.push_back({"Authorization", "Bearer " + snapshot.access_token.value_or(""), /*sensitive=*/true});
  }
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();

  // The timeout is a client option and not part of the request, so a client is created for this
  // call from a copy of the shared one's options.
  auto base = ctx.gateway->client();
  if (!base) return common::Result<Minted>(base.take_error());
  common::http::ClientOptions options = base->options();
  // A limit of 0 or less is passed on as 1 ms; 30000 stays 30000.
  options.total_timeout_ms = std::max<int64_t>(1, limit.count());  // the real clock bounds the call too
  auto client = common::http::Client::create(options);
  if (!client) return common::Result<Minted>(client.take_error());

  Minted minted;
  std::string text;
  common::http::Handlers handlers;
  // The handlers refer to locals of this function, which is sound because send returns its outcome
  // before they go out of scope.
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    minted.status = head.status;
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    text.append(chunk);
    return common::http::Flow::Continue;
  };
  // The application's exit abandons the mint too.
  handlers.cancelled = [&] { return time_limit.passed() || ctx.gateway->closed(); };
  auto outcome = client->send(request, handlers);
  // Read once, directly after the send, so that both tests below judge the same moment. A
  // transport timeout counts as abandoned only when this limit has passed too; otherwise it
  // remains a request error.
  const bool limit_passed = time_limit.passed();
  // Cancellation comes from the handler above, for the limit or for the closing gateway. Callers
  // tell the two apart by asking the gateway whether it is closed.
  if (outcome && *outcome == common::http::Outcome::Cancelled) return std::nullopt;
  if (!outcome && limit_passed && outcome.error().code == "transport_timeout") return std::nullopt;
  if (!outcome) {
    return common::Result<Minted>(
        common::Error(outcome.error().code, account_gate::without_queries(outcome.error().message)));
  }
  auto value = common::strict_json::parse(text);
  if (!value) return common::Result<Minted>(unreadable("the mint reply is not JSON: " + value.error().message));
  auto reply = read_mint_reply(*value);
  if (!reply) return common::Result<Minted>(reply.take_error());
  minted.reply = std::move(*reply);
  return common::Result<Minted>(std::move(minted));
}

// ---- the reserve ----

void store_reserve(const Context& ctx, const AccountGateConfig& snapshot, const MintReply& reply) {
  if (!non_empty(reply.token) || !non_empty(snapshot.user_id)) return;
  // The default stands both when the reply names no expiry and when its text cannot be parsed. At
  // 12:00:00 it gives 12:15:00.
  Wall::time_point expiry = wall_now(ctx) + RESERVE_DEFAULT_LIFETIME;
  if (non_empty(reply.expires_at)) {
    if (auto at = parse_rfc3339(*reply.expires_at)) expiry = Wall::time_point(std::chrono::seconds(*at));
  }
  // The age is measured on the steady clock, so setting the computer's time cannot distort it. The
  // expiry needs wall time because the server states it that way.
  const auto minted_at = steady_now(ctx);
  // The generation is compared in the same callback that writes the slot, against the
  // configuration passed in. A check made before this call could be outdated by the time of the
  // write. A reserve already in the slot is replaced.
  ctx.gateway->with_reserve([&](const AccountGateConfig& stored, std::optional<Reserve>& slot) {
    if (!account_gate::same_generation(stored, snapshot)) return;
    slot = Reserve{*reply.token, *snapshot.user_id, expiry, minted_at, snapshot.generation};
  });
}

// Only a fresh token leaves the slot. A mismatched or expired reserve stays where it is until
// something replaces or clears it, and is turned down again on the next call.
std::variant<Handed, std::string> consume_reserve(const Context& ctx, const AccountGateConfig& snapshot) {
  std::variant<Handed, std::string> answer = std::string("empty");
  const auto now = wall_now(ctx);
  const auto steady = steady_now(ctx);
  ctx.gateway->with_reserve([&](const AccountGateConfig& stored, std::optional<Reserve>& slot) {
    if (!account_gate::same_generation(stored, snapshot)) {
      answer = std::string("session_changed");
    } else if (!slot) {
      answer = std::string("empty");
    } else if (!non_empty(snapshot.user_id) || *snapshot.user_id != slot->user_id ||
               slot->generation != snapshot.generation) {
      answer = std::string("user_mismatch");
    } else if (slot->expiry > now + RESERVE_FRESH_MARGIN) {
      // The comparison is strict: at 12:00:00 an expiry of 12:00:45 is already "expired", while
      // 12:00:46 is handed out.
      answer = Handed{std::move(slot->token), ms_between(slot->minted_at, steady)};
      // Emptying the slot keeps the same token from being handed out a second time.
      slot.reset();
    } else {
      answer = std::string("expired");
    }
  });
  return answer;
}

std::string run_refill(const Context& ctx, const AccountGateConfig& copy) {
  const auto started = steady_now(ctx);
  auto reserve = ctx.gateway->reserve();
  // These are the tests consume_reserve applies, so a mint is skipped only for a reserve that a
  // dictation with this configuration could take now.
  if (reserve && copy.user_id && reserve->user_id == *copy.user_id && reserve->generation == copy.generation &&
      reserve->expiry > wall_now(ctx) + RESERVE_FRESH_MARGIN) {
    return "already_fresh";
  }
  std::string outcome;
  auto minted = mint_raw(ctx, copy, ctx.mint_limit);
  if (!minted) {
    // mint_raw returns nothing in both cases; the gateway's state tells them apart.
    outcome = ctx.gateway->closed() ? "cancelled" : "timeout";
  } else if (!*minted) {
    outcome = "request_failed";
  } else if ((*minted)->status < 200 || (*minted)->status > 299) {
    outcome = failure_reason((*minted)->reply, (*minted)->status, "http_");
  } else if (!non_empty((*minted)->reply.token)) {
    outcome = "no_token";
  } else {
    // The outcome speaks of the mint. store_reserve may still decline the token if the
    // configuration moved on during the request.
    store_reserve(ctx, copy, (*minted)->reply);
    outcome = "succeeded";
  }
  if (outcome == "succeeded") {
    common::log_out("Prewarm", "refill succeeded elapsed_ms=" + std::to_string(ms_between(started, steady_now(ctx))));
  } else if (outcome == "cancelled") {
    common::log_out("Prewarm", "refill abandoned: the application is exiting");
  } else {
    common::log_err("Prewarm", "refill failed reason=" + outcome);
  }
  return outcome;
}

void refill_reserve_best_effort(Context ctx) {
  if (ctx.gateway->closed()) return;
  if (ctx.app) ctx.gateway->remember_app(ctx.app);
  auto copy = ctx.gateway->current();
  if (!copy) return;
  // Read before `copy` is moved into the task. The claim must be taken and released under the same
  // number.
  const uint64_t generation = copy->generation;
  // From here on the claim has to be given back, or no further refill could start for this
  // generation. The Claim object below does that in its destructor.
  if (!ctx.gateway->claim_refill(generation)) return;
  // The claim ends with the task, also when the runtime drops it unrun (the exit).
  struct Claim {
    Claim(std::shared_ptr<GatewayState> g, uint64_t n) : gateway(std::move(g)), generation(n) {}
    // A copied Claim would end the same refill twice.
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { gateway->end_refill(generation); }
    // Shared ownership keeps the gateway alive until the destructor has called it.
    const std::shared_ptr<GatewayState> gateway;
    const uint64_t generation;
  };
  // Shared, so that copies of the task's closure hold one claim, which ends when the last of them
  // is destroyed. It must be built before the next statement moves `ctx` away.
  auto claim = std::make_shared<Claim>(ctx.gateway, generation);
  host::runtime::spawn_blocking([ctx = std::move(ctx), copy = std::move(*copy), claim] { run_refill(ctx, copy); });
}

// ---- the acquisition ----

std::optional<std::string> await_fresh_access_token(const Context& ctx, const std::string& previous,
                                                    std::chrono::milliseconds limit, bool refused) {
  const auto started = steady_now(ctx);
  common::log_out("AccountGate", "access token refresh requested");
  // The kind of configuration decides who can supply a credential: the native preparation for the
  // broker kind, the front end for the other. Either way the answer arrives as a configuration
  // update, which the loop below waits for.
  auto current = ctx.gateway->current();
  if (current && current->native_broker) {
    // The maker API refused this capability: the preparation must not reinstall it from its cache.
    if (refused && ctx.auth && !previous.empty()) native_auth::forget_capability(*ctx.auth, previous);
    if (ctx.start_preparation) ctx.start_preparation();
  } else if (ctx.request_hand_off) {
    ctx.request_hand_off();
  }
  // The limit starts after the request was issued, so time spent in the hooks above is not
  // deducted from the wait.
  const platform::TimeLimit time_limit(ctx.clock.get(), limit);
  for (;;) {
    if (ctx.gateway->closed()) return std::nullopt;
    if (time_limit.passed()) {
      common::log_out("AccountGate", "access token refresh timed out elapsed_ms=" +
                                         std::to_string(ms_between(started, steady_now(ctx))));
      return std::nullopt;
    }
    // Register first, then read: an update in between still wakes this wait.
    const uint64_t seen = ctx.gateway->access_token_epoch();
    if (auto config = ctx.gateway->current()) {
      auto credential = account_gate::refresh_credential(*config);
      // An update that brings the same credential again does not end the wait. With an empty
      // `previous`, any non-empty credential does.
      if (non_empty(credential) && *credential != previous) {
        common::log_out("AccountGate", "access token refresh succeeded elapsed_ms=" +
                                           std::to_string(ms_between(started, steady_now(ctx))));
        return credential;
      }
    }
    // Waking proves nothing by itself: the loop goes round and tests closure, time and credential
    // again. If the epoch has moved past `seen`, the update is already in and must not be slept
    // through.
    ctx.gateway->wait_access_token_refreshed(seen, time_limit.wake_by());
  }
}

common::Result<std::string> mint_elevenlabs_token(const Context& ctx, const TokenTiming& timing) {
  auto fail = [](std::string text) { return common::Result<std::string>(common::Error::code_only(std::move(text))); };
  // The application is exiting: no mint starts, and one it cut short is no failure to tell.
  if (ctx.gateway->closed()) return fail("cancelled");
  if (ctx.app) ctx.gateway->remember_app(ctx.app);
  auto first = ctx.gateway->current();
  if (!first) {
    emit_block(ctx, "signed_out", "Sign in to Sorvane before dictating.");
    return fail("signed_out");
  }
  AccountGateConfig snapshot = std::move(*first);
  // The gateway's own 1,800 s rule measures on the same clock.
  ctx.gateway->set_last_dictation_at(steady_now(ctx), ctx.clock);

  auto reserved = consume_reserve(ctx, snapshot);
  if (auto* handed = std::get_if<Handed>(&reserved)) {
    field(timing, "prewarm", "hit");
    field(timing, "prewarm_age_ms", std::to_string(handed->age_ms));
    mark(timing, "prewarm_hit");
    common::log_out("Prewarm", "hit age_ms=" + std::to_string(handed->age_ms));
    return std::move(handed->token);
  }
  const std::string& miss = std::get<std::string>(reserved);
  // Leaves before the miss is recorded, since a changed session says nothing about the reserve.
  if (miss == "session_changed") return fail("session_changed");
  field(timing, "prewarm", "miss");
  field(timing, "prewarm_miss_reason", miss);
  mark(timing, "prewarm_miss");
  common::log_out("Prewarm", "miss reason=" + miss);

  bool refreshed = false;
  // With the time at 1000, an expiry of 1059 triggers the refresh and 1060 does not. If no new
  // credential arrives in time this is not yet a failure: the old one may still have seconds left,
  // and the code goes on with it.
  if (snapshot.expires_at && *snapshot.expires_at <= unix_now(ctx) + EARLY_REFRESH_WINDOW_S) {
    mark(timing, "capability_refresh_start");
    auto fresh = await_fresh_access_token(ctx, account_gate::refresh_credential(snapshot).value_or(""),
                                          ctx.credential_wait);
    if (fresh) {
      refreshed = true;
      auto current = ctx.gateway->current();
      // The wait only promised a different credential, perhaps one of another session. The
      // generation must match before the new configuration replaces the snapshot.
      if (!current || !account_gate::same_generation(*current, snapshot)) return fail("session_changed");
      snapshot = std::move(*current);
    }
    mark(timing, "capability_refresh_complete");
    field(timing, "capability_refreshed", refreshed ? "true" : "false");
  }
  // Also covers a refresh that timed out while the configuration was being replaced.
  if (!still_current(ctx, snapshot)) return fail("session_changed");

  // Reached when the early refresh brought nothing usable. An expired capability is not sent at
  // all, whereas the other kind goes on to the mint and lets the server decide.
  if (snapshot.native_broker && snapshot.expires_at && *snapshot.expires_at <= unix_now(ctx)) {
    field(timing, "mint_skipped", "capability_expired");
    common::log_err("AccountGate", "mint skipped reason=capability_expired");
    emit_block(ctx, "token_mint_failed", std::string(MINT_FAILED_PREFIX) + "capability_expired");
    return fail("capability_expired");
  }

  const std::string label(mint_target_label(snapshot));
  std::string target_field = label;
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(target_field.begin(), target_field.end(), target_field.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  mark(timing, "token_request_start");
  field(timing, "mint_target", target_field);
  common::log_out(label, "mint_elevenlabs_token request starting");
  // Taken once for both attempts, so the reported mint time includes the wait for a new credential
  // between them.
  const auto started = steady_now(ctx);
  int attempts = 1;
  auto result = mint_raw(ctx, snapshot, ctx.mint_limit);

  // Both layers of the result are tested before the status is read; an abandoned or failed request
  // is never a refusal.
  const bool refused = result && *result && ((*result)->status == 401 || (*result)->status == 403);
  // After a successful early refresh the credential is already new, so a refusal is final and no
  // second wait is spent on it. If the wait here yields nothing, the refused reply stays in
  // `result` and is reported below with one attempt.
  if (refused && !refreshed) {
    auto fresh = await_fresh_access_token(ctx, account_gate::refresh_credential(snapshot).value_or(""),
                                          ctx.credential_wait, /*refused=*/true);
    if (fresh) {
      auto current = ctx.gateway->current();
      if (!current || !account_gate::same_generation(*current, snapshot)) return fail("session_changed");
      snapshot = std::move(*current);
      attempts = 2;
      result = mint_raw(ctx, snapshot, ctx.mint_limit);
    }
  }

  // Must come before the test for a missing result, which would otherwise report the exit as a
  // timeout and show a message.
  if (ctx.gateway->closed()) return fail("cancelled");
  const uint64_t elapsed = ms_between(started, steady_now(ctx));
  mark(timing, "token_request_complete");
  field(timing, "token_mint_ms", std::to_string(elapsed));
  field(timing, "token_mint_attempts", std::to_string(attempts));
  // Stands ahead of every outcome below: a token minted for a superseded session is dropped, and a
  // failure belonging to it raises no message.
  if (!still_current(ctx, snapshot)) return fail("session_changed");

  const std::string head = "mint_elevenlabs_token failed elapsed_ms=" + std::to_string(elapsed);
  if (!result) {
    common::log_err(label, head + " reason=timeout");
    emit_block(ctx, "token_mint_failed", std::string(MINT_FAILED_PREFIX) + "timeout");
    return fail("timeout");
  }
  if (!*result) {
    const std::string error = result->error().message;
    common::log_err(label, head + " error=" + error);
    emit_block(ctx, "token_mint_failed", MINT_FAILED_PREFIX + error);
    return fail(error);
  }
  const Minted& minted = **result;
  if (minted.status < 200 || minted.status > 299) {
    const std::string reason = failure_reason(minted.reply, minted.status, "mint_failed_");
    common::log_err(label, head + " status=" + std::to_string(minted.status) + " reason=" + reason);
    emit_block(ctx, "token_mint_failed", MINT_FAILED_PREFIX + reason);
    return fail(reason);
  }
  if (!non_empty(minted.reply.token)) {
    common::log_err(label, head + " reason=no_token");
    return fail("mint_elevenlabs_token returned no token");
  }
  common::log_out(label, "mint_elevenlabs_token succeeded elapsed_ms=" + std::to_string(elapsed) +
                             " attempt=" + std::to_string(attempts) + " source=cold");
  return *minted.reply.token;
}

void mint_elevenlabs_token_async(Context ctx, TokenTiming timing,
                                 std::function<void(common::Result<std::string>)> done) {
  // The timing hooks run on the worker thread too, so whatever they refer to must live until the
  // task has finished.
  host::runtime::spawn_blocking([ctx = std::move(ctx), timing = std::move(timing), done = std::move(done)] {
    done(mint_elevenlabs_token(ctx, timing));
  });
}

}  // namespace account::realtime_token
