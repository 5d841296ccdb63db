// The maker API's meeting operations: the meeting as its calls describe it,
// one POST with its error handling, and the two operations the notes and
// questions use.
//
//   auto notes = meeting_notes::cloud_summary(app, owner, meeting, 330s);   // "/v1/meetings/summarize"
//   auto answer = meeting_notes::cloud_answer(app, owner, meeting, question, history, 75s);
//   if (!answer) show(answer.error().message);   // "Couldn't reach Sorvane. ...", the service's message
//
// Every call is made for the meeting's owner: the request is built only from
// a gateway configuration of that user (account::GatewayState::
// meeting_request), so a transcript never goes out on the capability of
// someone who signed in meanwhile ("Sign in again to use Meetings in the
// cloud." instead). Bodies go out as JSON with their keys sorted.
//
// Blocking: each call holds its thread up to its budget (call it on the
// blocking pool); `stop`, polled every 50 ms, gives it up early
// (answered as unreachable).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/record.h"

namespace host {
class App;
}

namespace meeting_notes {

inline constexpr std::string_view SIGN_IN_AGAIN_FOR_CLOUD = "Sign in again to use Meetings in the cloud.";
inline constexpr std::string_view COULD_NOT_REACH = "Couldn't reach Sorvane. Check your connection and try again.";
inline constexpr std::string_view UNEXPECTED_SUMMARY = "Sorvane returned an unexpected summary.";
inline constexpr std::string_view UNEXPECTED_ANSWER = "Sorvane returned an unexpected answer.";

// The largest reply read from a meeting operation.
inline constexpr std::size_t MAX_REPLY_BYTES = 8 * 1024 * 1024;

// {"title", "speakers", "turns"} in their record forms, and "source"
// {"channel", "description"} when the meeting has either. Nothing else of the
// record (the link's address included).
nlohmann::json meeting_payload(const meetings::Meeting& meeting);

// POSTs `body` to "<maker API>/v1/meetings/<operation>" for `owner` within
// `budget` (the whole exchange). A 2xx reply's body as JSON (null when it is
// not JSON); another status fails with the reply's error.message when that
// is a text, else COULD_NOT_REACH, as does no reply at all.
common::Result<nlohmann::json> cloud_post(host::App& app, std::string_view owner, std::string_view operation,
                                          std::chrono::milliseconds budget, const nlohmann::json& body,
                                          const std::function<bool()>& stop = nullptr);

// "summarize" with the meeting's payload; the reply read as notes
// (UNEXPECTED_SUMMARY when it is not).
common::Result<meetings::Summary> cloud_summary(host::App& app, std::string_view owner,
                                                const meetings::Meeting& meeting, std::chrono::milliseconds budget,
                                                const std::function<bool()>& stop = nullptr);

// "ask" with the payload, "question" and "history" ({"role", "content"}
// objects, oldest first); the reply's "answer" text as it stands
// (UNEXPECTED_ANSWER without one).
common::Result<std::string> cloud_answer(host::App& app, std::string_view owner, const meetings::Meeting& meeting,
                                         std::string_view question, const nlohmann::json& history,
                                         std::chrono::milliseconds budget,
                                         const std::function<bool()>& stop = nullptr);

}  // namespace meeting_notes
