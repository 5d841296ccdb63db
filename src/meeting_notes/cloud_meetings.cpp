/*
 * Sends a meeting to the cloud service and turns the reply into notes or an answer. Both
 * operations build their body with meeting_payload and go through cloud_post, which deals with the
 * sign-in, the exchange and refusals, so each has only the shape of a good reply left to check.
 * Failures come back as coded errors with a sentence to show.
 */
#include "meeting_notes/cloud_meetings.h"

#include "account/account_gate.h"
#include "account/meeting_call.h"
#include "host/app.h"
#include "meeting_notes/codes.h"

namespace meeting_notes {
namespace {

using nlohmann::json;

common::Error unreachable() { return common::Error(codes::UNREACHABLE, std::string(COULD_NOT_REACH)); }

}  // namespace

json meeting_payload(const meetings::Meeting& meeting) {
  json body = json::object();
  body["title"] = meeting.title;
  body["speakers"] = meetings::tree(meeting.speakers);
  body["turns"] = meetings::tree(meeting.turns);
  // With only one of the two set, both keys are still sent and the unset one is null; with
  // neither, "source" is left out altogether.
  if (meeting.source_channel || meeting.source_description) {
    body["source"] = {
        {"channel", meeting.source_channel ? json(*meeting.source_channel) : json(nullptr)},
        {"description", meeting.source_description ? json(*meeting.source_description) : json(nullptr)},
    };
  }
  return body;
}

common::Result<json> cloud_post(host::App& app, std::string_view owner, std::string_view operation,
                                std::chrono::milliseconds budget, const json& body,
                                const std::function<bool()>& stop) {
  auto gateway = app.state<account::GatewayState>();
  if (!gateway) return common::Error(codes::SIGNED_OUT, std::string(SIGN_IN_AGAIN_FOR_CLOUD));
  // The owner goes into building the request, and an error from that step is passed on unchanged,
  // before anything is sent.
  auto request = gateway->meeting_request("POST", operation, owner);
  if (!request) return request.take_error();
  request->headers.push_back({"Content-Type", "application/json"});
  // Compact output. The replace handler puts U+FFFD where a text holds invalid UTF-8; the default
  // handler would throw instead.
  request->body = body.dump(-1, ' ', false, json::error_handler_t::replace);

  // A body that is not JSON, or that did not arrive whole within the budget, reads as null. The
  // budget runs on the App's clock as well as in real time.
  auto reply = account::send_meeting_request(
      *gateway, *request,
      {.budget = budget, .clock = &app.desktop().clock(), .stop = stop, .max_reply_bytes = MAX_REPLY_BYTES});
  if (!reply) return unreachable();
  // Success is judged by the status alone: a 2xx reply that could not be read as JSON is returned
  // as null, so callers must check the shape themselves.
  if (reply->ok()) return std::move(reply->value);
  if (auto message = account::meeting_error_message(reply->value)) return common::Error(codes::SERVICE_REFUSED, *message);
  return unreachable();
}

common::Result<meetings::Summary> cloud_summary(host::App& app, std::string_view owner,
                                                const meetings::Meeting& meeting, std::chrono::milliseconds budget,
                                                const std::function<bool()>& stop) {
  auto reply = cloud_post(app, owner, "summarize", budget, meeting_payload(meeting), stop);
  if (!reply) return reply.take_error();
  auto notes = meetings::read_tree<meetings::Summary>(*reply);
  if (!notes) return common::Error(codes::UNEXPECTED_REPLY, std::string(UNEXPECTED_SUMMARY));
  return std::move(*notes);
}

common::Result<std::string> cloud_answer(host::App& app, std::string_view owner, const meetings::Meeting& meeting,
                                         std::string_view question, const json& history,
                                         std::chrono::milliseconds budget, const std::function<bool()>& stop) {
  json body = meeting_payload(meeting);
  body["question"] = std::string(question);
  body["history"] = history;
  auto reply = cloud_post(app, owner, "ask", budget, body, stop);
  if (!reply) return reply.take_error();
  // Catches the null that cloud_post returns for an unreadable 2xx body, as well as arrays and
  // bare values.
  if (!reply->is_object()) return common::Error(codes::UNEXPECTED_REPLY, std::string(UNEXPECTED_ANSWER));
  auto answer = reply->find("answer");
  // Only a missing or non-text answer is refused; an empty text passes through as the answer.
  if (answer == reply->end() || !answer->is_string()) {
    return common::Error(codes::UNEXPECTED_REPLY, std::string(UNEXPECTED_ANSWER));
  }
  return answer->get<std::string>();
}

}  // namespace meeting_notes
