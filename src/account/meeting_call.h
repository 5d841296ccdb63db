// One exchange with the maker API's meeting operations, and the reading of
// its reply: what the notes, the questions and the cloud transcription of
// recordings share.
//
//   auto request = gateway.meeting_request("POST", "uploads/start", owner);
//   if (!request) return request.take_error();        // "Sign in again to use Meetings in the cloud."
//   request->headers.push_back({"Content-Type", "application/json"});
//   request->body = text;
//   auto reply = account::send_meeting_request(gateway, *request, {.budget = 30s, .stop = stop});
//   if (!reply) return unreachable();                 // no reply at all, or abandoned ("cancelled")
//   if (!reply->ok()) return account::meeting_error_message(reply->value).value_or(fallback);
//   use(reply->value);                                // null when the body is not JSON
//
// Blocking: the call holds its thread up to its budget (call it on the
// blocking pool). Nothing of the request (its bearer above all) reaches an
// error message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "common/result.h"
#include "platform/clock.h"

namespace account {

class GatewayState;

struct MeetingReply {
  int status = 0;
  // The body as JSON; null when it is not JSON or did not arrive whole.
  nlohmann::json value;

  bool ok() const { return status >= 200 && status <= 299; }
};

struct MeetingCall {
  // The whole exchange, from connecting until the reply's body was read; 0: none.
  std::chrono::milliseconds budget{0};
  // The budget passes on this clock as well (the App's; null: real time alone).
  const platform::Clock* clock = nullptr;
  // Polled during the call; true abandons it, the connection cut ("cancelled").
  std::function<bool()> stop;
  // A streamed body's progress (common::http::Handlers::on_sent).
  std::function<void(uint64_t sent, uint64_t length)> on_sent;
  // A longer reply reads as null.
  size_t max_reply_bytes = 8 * 1024 * 1024;
};

// Sends `request` (made by GatewayState::meeting_request) on the gateway's
// client. Fails only when no reply head arrived: the client's failure codes
// ("transport_timeout" when the budget passed, "transport_connect", ...), or
// codes::CANCELLED ("cancelled") when `stop` answered true first. A reply
// whose body broke off, ran over the limit or is not JSON has the value null.
common::Result<MeetingReply> send_meeting_request(const GatewayState& gateway, const common::http::Request& request,
                                                  const MeetingCall& call);

// The string `message` inside the object `error` of a reply's JSON; nothing
// for any other shape (an `error` that is a string, a top-level `message`).
std::optional<std::string> meeting_error_message(const nlohmann::json& value);

}  // namespace account
