/*
 * Builds the usage record of a session, posts it and acts on how the backend answered.
 * record_usage_event takes one copy of the gateway's configuration, and post_usage picks the route
 * from it: batch call plus mirror, or the cloud function alone. Both HTTP routes pass through
 * send_usage, which sorts the result into Transport, Refused or Replied. Transport puts the record
 * in the outbox and ends there; the other two show that the backend is reachable, so the outbox is
 * drained through post_usage as well.
 */
#include "account/usage_delivery.h"

#include <algorithm>
#include <future>

#include "account/account_operation.h"
#include "account/native_auth.h"
#include "common/log.h"
#include "host/app.h"
#include "platform/desktop.h"
#include "platform/time_limit.h"

namespace account::account_gate {
namespace {

using Kind = UsageDelivery::Kind;

constexpr size_t USAGE_REPLY_LIMIT_BYTES = 1024 * 1024;
constexpr const char* REFUSED_MESSAGE = "Sorvane could not record this usage event.";

// The callers' paths begin with their own slash, so a base address that ends in one would
// otherwise produce a double slash.
std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void emit_message(const UsageContext& context, std::string_view reason, std::string_view message) {
  if (context.emit) context.emit("account-gate-message", block_message_json(reason, message));
}

// Sends one usage request and judges its reply with `read`.
UsageDelivery send_usage(const UsageContext& context, common::http::Request request, std::chrono::milliseconds limit,
                         common::Result<RecordUsageResponse> (*read)(std::string_view)) {
  // The early returns below leave the kind as it was initialised and set only the error; just an
  // error status or a decoded reply changes the kind.
  UsageDelivery out;
  if (!context.gateway) {
    out.error = "the gateway is not running";
    return out;
  }
  // The limit runs on the App's clock as well as in real time (the client's
  // own budget), whichever ends first.
  const platform::TimeLimit time_limit(context.clock.get(), limit);
  auto options = context.gateway->client_options();
  const int64_t limit_ms = std::max<int64_t>(1, limit.count());
  options.total_timeout_ms = limit_ms;
  // A configured connect timeout is only ever shortened, and an unset one gets the whole limit:
  // under a limit of 10000 ms, 30000 becomes 10000, 3000 stays and 0 becomes 10000.
  options.connect_timeout_ms =
      options.connect_timeout_ms > 0 ? std::min<int64_t>(options.connect_timeout_ms, limit_ms) : limit_ms;
  auto client = common::http::Client::create(options);
  if (!client) {
    out.error = client.error().message;
    return out;
  }
  request.headers.push_back({"Content-Type", "application/json"});
  request.max_body_bytes = USAGE_REPLY_LIMIT_BYTES;
  std::string body;
  common::http::Handlers handlers;
  // The handlers write to locals of this function by reference, which holds because send returns
  // its outcome before they go out of scope.
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    out.status = head.status;
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return common::http::Flow::Continue;
  };
  handlers.cancelled = [&time_limit] { return time_limit.passed(); };
  auto sent = client->send(request, handlers);
  if (!sent) {
    // This text can reach the windows through record_usage_event's message as well as the log, so
    // it goes through without_queries first.
    out.error = without_queries(sent.error().message);
    return out;
  }
  if (*sent == common::http::Outcome::Cancelled) {
    out.error = "the call ran out of time: no reply within " + std::to_string(limit_ms) + " ms";
    return out;
  }
  // The status is judged before the body, so an error page is never parsed: 422 becomes Refused,
  // while 503 becomes Transport and is tried again later.
  if (out.status >= 400 && out.status <= 599) {
    out.kind = is_permanent_refusal(out.status) ? Kind::Refused : Kind::Transport;
    out.error = "the service answered with status " + std::to_string(out.status);
    return out;
  }
  // A reply that does not decode counts as undelivered even if the service stored the record. The
  // later resend carries the same client_event_id, and the batch reader takes "duplicate" as
  // accepted.
  auto reply = read(body);
  if (!reply) {
    out.error = "the service's reply could not be read (status " + std::to_string(out.status) + ")";
    return out;
  }
  out.kind = Kind::Replied;
  out.reply = std::move(*reply);
  return out;
}

// Wraps the single record in an "events" array; this is why read_usage_batch_reply takes its
// verdict from the first result.
UsageDelivery post_batch(const UsageContext& context, const MakerEndpoint& maker, const nlohmann::json& record,
                         std::chrono::milliseconds limit) {
  common::http::Request request;
  request.method = "POST";
  request.url = maker.base_url + "/v1/usage/batch";
  request.headers.push_back({"Authorization", "Bearer " + maker.capability, /*sensitive=*/true});
  nlohmann::json body = nlohmann::json::object();
  body["events"] = nlohmann::json::array({record});
  // With the default handler dump throws on invalid UTF-8, which a field such as app_name could
  // carry; replace writes U+FFFD instead.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return send_usage(context, std::move(request), limit, read_usage_batch_reply);
}

// The mirror's outcome: nothing on success, else why it failed.
std::optional<std::string> run_mirror(const UsageContext& context, const AccountGateConfig& config,
                                      const nlohmann::json& record, std::chrono::milliseconds limit) {
  if (config.native_broker) {
    if (!context.auth) return std::string("native_auth_unavailable");
    auto settings = context.service;
    // Works on a copy of the settings and only tightens them. The connect timeout is clamped
    // against the total just computed, so the order of these two lines matters: a total of 30000
    // with 8000 ms left gives 8000, and connect can be no longer than that.
    settings.total_timeout_ms = std::min<int64_t>(settings.total_timeout_ms, std::max<int64_t>(1, limit.count()));
    settings.connect_timeout_ms = std::min<int64_t>(settings.connect_timeout_ms, settings.total_timeout_ms);
    auto reply = native_auth::account_operation(*context.auth, "record_usage_event", record, config.user_id, settings);
    if (!reply) return reply.error().code;
    return std::nullopt;
  }
  auto reply = post_usage_supabase(context, config, record, limit);
  // A refusal status counts as a failed mirror, but a decoded reply that says accepted = false
  // does not.
  if (reply.kind != Kind::Replied) return reply.error;
  return std::nullopt;
}

}  // namespace

UsageDelivery post_usage_supabase(const UsageContext& context, const AccountGateConfig& config,
                                  const nlohmann::json& record, std::chrono::milliseconds limit) {
  common::http::Request request;
  request.method = "POST";
  request.url = trim_trailing_slashes(config.supabase_url.value_or("")) + "/functions/v1/record_usage_event";
  request.headers.push_back({"apikey", config.anon_key.value_or(""), /*sensitive=*/true});
  request.headers.push_back({"Authorization", "Bearer " + config.access_token.value_or(""), /*sensitive=*/true});
  request.body = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return send_usage(context, std::move(request), limit, read_record_usage_reply);
}

UsageDelivery post_usage(const UsageContext& context, const AccountGateConfig& config, const nlohmann::json& record,
                         std::chrono::milliseconds limit) {
  // Without a maker endpoint in the configuration the cloud function is the primary route, and no
  // mirror runs.
  auto maker = cloudflare_api(config);
  if (!maker) return post_usage_supabase(context, config, record, limit);
  // The mirror runs beside the batch call on a thread of its own; both are
  // bounded by `limit`, so the wait below is too.
  auto mirror = std::async(std::launch::async, [&] { return run_mirror(context, config, record, limit); });
  auto outcome = post_batch(context, *maker, record, limit);
  // get() waits for the mirror thread, which uses this function's arguments by reference, so it
  // must finish before the return. The call lasts as long as the slower of the two requests, and a
  // mirror failure changes neither the outcome nor what is queued.
  if (auto failed = mirror.get()) common::log_err("Supabase", "usage mirror failed: " + *failed);
  return outcome;
}

bool record_usage_event(const UsageContext& context, const UsageFigures& figures, const UsageSessionHooks& hooks) {
  // An empty std::function throws when called, so the two wrappers test the hook once for all the
  // uses below.
  auto mark = [&](std::string_view name) {
    if (hooks.mark) hooks.mark(name);
  };
  auto field = [&](std::string_view name, std::string_view value) {
    if (hooks.field) hooks.field(name, value);
  };
  std::optional<AccountGateConfig> config;
  if (context.gateway) config = context.gateway->current();
  // Returns before the cleanup report is taken and without queueing anything: a session with no
  // configuration leaves no usage record.
  if (!config) {
    emit_message(context, "signed_out", "Sign in to Sorvane before dictating.");
    return false;
  }
  std::optional<text::dictation_style::CleanupReport> cleanup;
  if (hooks.take_cleanup_report) cleanup = hooks.take_cleanup_report();
  const nlohmann::json record = build_usage_record(figures, cleanup, platform::wall_now(context.clock.get()));

  const UsageDelivery delivery = post_usage(context, *config, record, context.delivery_limit);
  bool accepted = false;
  switch (delivery.kind) {
    case Kind::Transport:
      mark("usage_enqueued_offline");
      field("usage_delivery", "outbox");
      if (context.outbox) context.outbox->enqueue(record);
      emit_message(context, "usage_record_failed",
                   "Could not record usage with your Sorvane account: " + delivery.error);
      return false;  // the backend is out of reach: no drain now
    // Leaves the switch instead of returning: a refusal is still an answer, so the queue behind it
    // is worth sending.
    case Kind::Refused:
      common::log_err("AccountGate", "usage record refused client_event_id=" + record_id_for_log(record) +
                                         " status=" + std::to_string(delivery.status));
      emit_message(context, "usage_rejected", REFUSED_MESSAGE);
      break;
    case Kind::Replied:
      accepted = delivery.reply.accepted;
      // The reply's own reason is passed on when there is one; the record is not queued, since the
      // backend has already judged it.
      if (!accepted) emit_message(context, delivery.reply.reason.value_or("usage_rejected"), REFUSED_MESSAGE);
      break;
  }
  // The backend answered: what waits in the outbox goes now, under the same
  // configuration.
  field("usage_delivery", "direct");
  mark("usage_outbox_drain_start");
  if (context.outbox) {
    const auto per_delivery = context.delivery_limit;
    // The drain holds the outbox's mutex while it runs this callback, so the callback must not
    // call enqueue or drain on the same outbox. Each delivery gets the smaller of its own limit
    // and the budget left: with the defaults of 10000 and 15000 ms, a first delivery that takes
    // 9000 ms leaves 6000 for the second.
    context.outbox->drain(
        [&](const nlohmann::json& queued, std::chrono::milliseconds room) {
          return post_usage(context, *config, queued, std::min(room, per_delivery));
        },
        context.drain_budget);
  }
  mark("usage_outbox_drain_complete");
  return accepted;
}

bool record_usage_event(host::App& app, const UsageFigures& figures, const UsageSessionHooks& hooks) {
  // The context lives only for this call, so the reference to app held by emit cannot outlast it;
  // the service settings are fetched afresh each time.
  UsageContext context;
  context.gateway = app.state<GatewayState>();
  context.auth = app.state<NativeAuthState>();
  context.outbox = app.state<UsageOutbox>();
  context.clock = app.desktop().clock_handle();
  context.service = native_auth::ServiceSettings::configured();
  context.emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
  return record_usage_event(context, figures, hooks);
}

}  // namespace account::account_gate
