/*
 * Sends one request on a client built from the gateway's options, gathers head and body through
 * callbacks, and reduces the outcome to a status with JSON or to an error. Unless the call was
 * cancelled, an arrived head is enough for success, even if the body then failed.
 * meeting_error_message picks the service's own message out of that JSON.
 */
#include "account/meeting_call.h"

#include <optional>
#include <string>

#include "account/account_gate.h"
#include "account/codes.h"
#include "common/strict_json.h"
#include "platform/time_limit.h"

namespace account {

common::Result<MeetingReply> send_meeting_request(const GatewayState& gateway, const common::http::Request& request,
                                                  const MeetingCall& call) {
  common::http::ClientOptions options = gateway.client_options();
  options.total_timeout_ms = call.budget.count();
  auto client = common::http::Client::create(options);
  if (!client) return client.take_error();

  common::http::Request bounded = request;
  bounded.max_body_bytes = call.max_reply_bytes;
  std::optional<platform::TimeLimit> limit;
  // The client's timeout covers real time; this limit makes the budget run out on the caller's
  // clock too, so it needs both a budget and a clock.
  if (call.budget.count() > 0 && call.clock != nullptr) limit.emplace(call.clock, call.budget);
  bool stopped = false;
  std::optional<int> status;
  std::string body;
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view piece) {
    body.append(piece);
    return common::http::Flow::Continue;
  };
  handlers.on_sent = call.on_sent;
  if (call.stop || limit) {
    handlers.cancelled = [&] {
      // The client reports one Cancelled outcome for both causes, so this flag remembers which it
      // was. The caller's stop is asked first and wins when both apply.
      stopped = call.stop && call.stop();
      return stopped || (limit && limit->passed());
    };
  }
  auto sent = client->send(bounded, handlers);
  const bool cancelled = sent && *sent == common::http::Outcome::Cancelled;
  if (cancelled && stopped) return common::Error(codes::CANCELLED, "the request was abandoned");
  if (cancelled) return common::Error("transport_timeout", "the call ran out of time");
  if (!status) {
    if (!sent) return common::Error(sent.error().code, account_gate::without_queries(sent.error().message));
    return common::Error("transport_failed", "the reply ended without a head");
  }

  MeetingReply reply;
  reply.status = *status;
  reply.value = nullptr;
  if (sent && *sent == common::http::Outcome::Completed) {
    if (auto parsed = common::strict_json::parse(body)) reply.value = std::move(*parsed);
  }
  return reply;
}

std::optional<std::string> meeting_error_message(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

}  // namespace account
