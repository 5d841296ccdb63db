/*
 * Answers the pages' account commands: a handler picks up the shared NativeAuthState or
 * GatewayState from the App, calls the sign-in, session, gateway or callback code, and turns its
 * result into a reply. Handlers that may block queue a task on the blocking pool and move the
 * reply into it, so it outlives the handler; the others return their answer directly. rows() ties
 * each handler to its command name, argument types and reply type, so a change to an argument or a
 * reply has to be made in both places.
 */
#include "account/commands.h"

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/account_operation.h"
#include "account/auth_callback_server.h"
#include "account/native_auth.h"
#include "account/preparation.h"
#include "account/session_query.h"
#include "account/sign_in.h"
#include "account/sign_out.h"
#include "common/log.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/runtime.h"
#include "ipc/module.h"

namespace account::commands {

// The state is looked up inside the task here, so even the answer for a missing state comes from
// the pool thread; the other deferred handlers look it up before queueing.
void native_auth_get_session_deferred(ipc::Call call, ipc::Reply reply) {
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply)] {
    auto state = call.app().state<NativeAuthState>();
    if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
    auto answer = native_auth::get_session(state, native_auth::ServiceSettings::configured());
    if (!answer) return reply(answer.take_error());
    // The session's members go to the page in their documented order.
    reply.ordered(*answer);
  });
}

ipc::Answer native_auth_client_log_body(const ipc::Call& call) {
  native_auth_client_log(call.text("stage"), call.text("code"), call.uint("ms"));
  return nlohmann::json(nullptr);
}

void native_auth_client_log(std::string_view stage, std::string_view code, uint64_t ms) {
  // The level is chosen from the cleaned field, and by exact match: "ok" traces at debug level,
  // while "OK" and an empty code (which becomes "other") are warnings.
  const std::string field = client_log_field(code);
  host::trace(field == "ok" ? host::TraceLevel::Debug : host::TraceLevel::Warning, "auth-gate",
              "stage=" + client_log_field(stage) + " code=" + field + " ms=" + std::to_string(ms));
}

// Keeps a text whole or replaces it whole, never trims it: "token_refresh" stays, "sign-in"
// becomes "other" because of its hyphen, and 49 letters become "other" where 48 pass. The explicit
// ranges do not depend on the locale, and the bytes of non-ASCII UTF-8 characters fall outside
// them whether char is signed or not.
std::string client_log_field(std::string_view text) {
  if (text.empty() || text.size() > 48) return "other";
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "other";
  }
  return std::string(text);
}

void native_auth_prepare_dictation_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  // The generation the command started under: a sign-in or sign-out after
  // this point makes the run "login_cancelled".
  const uint64_t generation = state->auth_generation.load();
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), state, generation] {
    auto done = native_auth::prepare_dictation(&call.app(), state, generation,
                                               native_auth::PreparationSettings::configured());
    if (!done) return reply(done.take_error());
    reply(nlohmann::json(nullptr));
  });
}

void native_auth_capability_bootstrap_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  // Read before the task is queued, not inside it: otherwise a sign-in or sign-out that happens
  // while the task waits for a thread would pass for the state the command started under.
  const uint64_t generation = state->auth_generation.load();
  host::runtime::spawn_blocking([reply = std::move(reply), state, generation] {
    auto capability =
        native_auth::capability_bootstrap(state, generation, native_auth::PreparationSettings::configured());
    if (!capability) return reply(capability.take_error());
    reply.ordered(capability_public_json(*capability));
  });
}

// A missing gateway reads as false, the same as a gateway without a configuration, so callers
// never get an error here.
ipc::Answer has_account_session(const ipc::Call& call) {
  auto gateway = call.app().state<GatewayState>();
  return nlohmann::json(gateway && gateway->current().has_value());
}

// The announcement goes out before the gateway is cleared, and also when there is no gateway, so
// work for the old user is told to stop in either case.
ipc::Answer clear_account_gate(const ipc::Call& call) {
  // Not a sign-out: only work done for the gateway's user stops.
  ipc::announce_gateway_change(call.app(), {std::nullopt});
  if (auto gateway = call.app().state<GatewayState>()) gateway->clear();
  return nlohmann::json(nullptr);
}

// Every check comes before the first effect: a refused configuration or a missing gateway returns
// without an announcement and leaves the current configuration as it was.
ipc::Answer update_account_gate(const ipc::Call& call) {
  // Puts the reader's or checker's own message behind the argument's name, so both kinds of
  // refusal look alike to the page.
  auto argument_error = [&](const common::Error& e) {
    return common::Error("invalid_argument",
                         "invalid argument \"config\" for command " + call.command() + ": " + e.message);
  };
  auto config = account_gate::read_config(call.value("config"));
  if (!config) return argument_error(config.error());
  // Tokens go only to the program's own services, and the user id becomes a
  // folder name: a page may not choose either freely.
  if (auto st = account_gate::check_config(*config, account_gate::TrustedOrigins::configured()); !st) {
    return argument_error(st.error());
  }
  auto gateway = call.app().state<GatewayState>();
  if (!gateway) return common::Error::code_only("native_auth_unavailable");
  // Has to stay ahead of the update, which moves the configuration away: the user id would no
  // longer be dependable after it.
  ipc::announce_gateway_change(call.app(), {config->user_id});
  gateway->update(std::move(*config));
  return nlohmann::json(nullptr);
}

void native_auth_begin_login_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), state] {
    host::App* app = &call.app();
    // The status sink gets the App by pointer, and the outcome is reported after this task has
    // already answered, so the App must outlive the attempt.
    auto attempt = native_auth::begin_login(app, state, call.text("provider"), native_auth::app_status_sink(app),
                                            native_auth::LoginSettings::configured());
    if (!attempt) return reply(attempt.take_error());
    reply.ordered(native_auth::attempt_reply_json(*attempt));
  });
}

// Without a state there is no sign-in to cancel, so that case also answers null instead of a
// failure.
ipc::Answer native_auth_cancel_login(const ipc::Call& call) {
  if (auto state = call.app().state<NativeAuthState>()) {
    native_auth::cancel_login(*state, native_auth::app_status_sink(&call.app()));
  }
  return nlohmann::json(nullptr);
}

void native_auth_logout_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), state] {
    host::App* app = &call.app();
    auto done = native_auth::logout(state, native_auth::app_status_sink(app),
                                    native_auth::ServiceSettings::configured());
    if (!done) return reply(done.take_error());
    reply(nlohmann::json(nullptr));
  });
}

void native_auth_account_operation_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), state] {
    // The result is handed to the reply unopened, so value and error take the same path. The
    // command's row accepts any text as operation and any JSON as body, so nothing here narrows
    // them before account_operation sees them.
    reply(native_auth::account_operation(*state, call.text("operation"), call.value("body"), std::nullopt,
                                         native_auth::ServiceSettings::configured()));
  });
}

void native_auth_get_summary_deferred(ipc::Call call, ipc::Reply reply) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return reply(common::Error::code_only("native_auth_unavailable"));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), state] {
    auto summary = native_auth::get_summary(*state, call.text("timeZone"), native_auth::ServiceSettings::configured());
    if (!summary) return reply(summary.take_error());
    reply.ordered(*summary);
  });
}

ipc::Answer start_auth_callback_server(const ipc::Call& call) {
  host::App* app = &call.app();
  auto state = app->state<NativeAuthState>();
  if (!state) return common::Error::code_only("native_auth_unavailable");
  auth_callback::ReceiverSettings settings;
  // The receiver measures its time on the same clock as the rest of the sign-in state, so a test
  // that moves that clock moves the receiver too.
  settings.clock = state->clock;
  auto address = state->callback_receiver->start(
      [app](const std::string& url) {
        // An exception from building or emitting the event ends here instead of unwinding into the
        // receiver that made the call. The event is only one way to the address; a page can also
        // ask through take_auth_callback_url.
        try {
          app->emit("auth-oauth-callback", nlohmann::json{{"url", url}});
        } catch (...) {
        }
      },
      std::move(settings));
  if (!address) return address.take_error();
  return nlohmann::json(*address);
}

// Null covers both a missing state and no address to hand out. Taking the address uses it up, so a
// page that loses the answer cannot ask for it again.
ipc::Answer take_auth_callback_url(const ipc::Call& call) {
  auto state = call.app().state<NativeAuthState>();
  if (!state) return nlohmann::json(nullptr);
  auto url = state->callback_receiver->take_url();
  if (!url) return nlohmann::json(nullptr);
  return nlohmann::json(*url);
}

// Goes through the same cancellation as the cancel command, so the windows hear of it in the same
// way, and then stops the receiver. Without a state neither wait can exist.
void abandon_waits_for_exit(host::App& app) {
  auto state = app.state<NativeAuthState>();
  if (!state) return;
  native_auth::cancel_login(*state, native_auth::app_status_sink(&app));
  state->callback_receiver->stop();
}

// The cloud-access configuration {nativeBroker, supabaseUrl, anonKey,
// accessToken, expiresAt, userId, sorvaneApiUrl, sorvaneCapability}; every key
// may be missing or null. The gateway checks the addresses and the user id.
ipc::Type account_gate_config_type() {
  using namespace ipc;
  // Only the shapes are checked at this level: an empty object fits, a number as "userId" does
  // not.
  return t::record({{"nativeBroker", t::optional(t::boolean())},
                    {"supabaseUrl", t::optional(t::text())},
                    {"anonKey", t::optional(t::text())},
                    {"accessToken", t::optional(t::text())},
                    {"expiresAt", t::optional(t::integer())},
                    {"userId", t::optional(t::text())},
                    {"sorvaneApiUrl", t::optional(t::text())},
                    {"sorvaneCapability", t::optional(t::text())}});
}

// The nullable members are always present, with null for no value, while created_at may be left
// out altogether.
ipc::Type user_type() {
  using namespace ipc;
  return t::record({{"id", t::text()},
                    {"displayName", t::nullable(t::text())},
                    {"email", t::nullable(t::text())},
                    {"created_at", t::optional(t::text())}});
}

// Times are plain numbers here, unlike the user's created_at, which is text; the two similar names
// createdAt and created_at are not interchangeable.
ipc::Type session_type() {
  using namespace ipc;
  return t::record({{"user", user_type()},
                    {"generation", t::unsigned_integer()},
                    {"createdAt", t::unsigned_integer()},
                    {"lastActiveAt", t::unsigned_integer()},
                    {"idleExpiresAt", t::unsigned_integer()},
                    {"absoluteExpiresAt", t::unsigned_integer()}});
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  const Type session = session_type();
  // The public part of a capability (its token stays in the core).
  const Type capability = t::record({{"version", t::unsigned_integer()},
                                     {"session_generation", t::unsigned_integer()},
                                     {"expires_at", t::text()},
                                     {"refresh_after", t::text()},
                                     {"server_time", t::text()}});
  // A row without a Run mode names a deferred handler, which takes a Reply and answers later; a
  // row with one names a handler that returns its Answer. The argument names must match the
  // strings the handlers read, such as "timeZone" in call.text("timeZone").
  // native_auth_account_operation declares no reply type, since its value is whatever the service
  // sent for that operation.
  return {
      {"native_auth_begin_login", {app, state, arg("provider", t::one_of({"google", "apple"}))},
       native_auth_begin_login_deferred, t::record({{"attemptId", t::text()}, {"status", t::text()}})},
      {"native_auth_cancel_login", Run::Async, {app, state}, native_auth_cancel_login, t::null()},
      {"native_auth_get_session", {app, state}, native_auth_get_session_deferred, t::nullable(session)},
      {"native_auth_get_summary", {app, state, arg("timeZone", t::text())},
       native_auth_get_summary_deferred, t::record({{"version", t::unsigned_integer()}, {"user", user_type()}})},
      {"native_auth_logout", {app, state}, native_auth_logout_deferred, t::null()},
      {"native_auth_prepare_dictation", {app, state}, native_auth_prepare_dictation_deferred, t::null()},
      {"native_auth_capability_bootstrap", {app, state}, native_auth_capability_bootstrap_deferred, capability},
      {"native_auth_account_operation", {app, state, arg("operation", t::text()), arg("body", t::json())},
       native_auth_account_operation_deferred},
      {"native_auth_client_log", Run::Sync,
       {arg("stage", t::text()), arg("code", t::text()), arg("ms", t::unsigned_integer())},
       native_auth_client_log_body, t::null()},
      // Inline: a copy of the gateway's configuration, taken under its own lock.
      {"has_account_session", Run::Inline, {}, has_account_session, t::boolean(), {"visualizer", "tray-popover"}},
      {"clear_account_gate", Run::Sync, {app}, clear_account_gate, t::null()},
      {"update_account_gate", Run::Sync, {app, arg("config", account_gate_config_type())},
       update_account_gate, t::null()},
      {"start_auth_callback_server", Run::Sync, {app}, start_auth_callback_server, t::text()},
      {"take_auth_callback_url", Run::Sync, {}, take_auth_callback_url, t::nullable(t::text())},
  };
}

}  // namespace account::commands
