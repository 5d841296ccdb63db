// Requests to the local model servers: a chat completion posted to a
// worker's "/v1/chat/completions" with the worker's key, its reply read as
// one JSON object, and every failure turned into a sentence for the user.
//
//   auto text = offline::text_completion(state, messages, schema, 3000);   // meeting notes and answers
//   if (!text) show(text.error().message);   // "The local model ran out of room for this meeting."
//   auto heard = offline::audio_completion(state, speech_body);           // a speech worker's answer
//
// Every call makes a client of its own (no proxy, no connection reuse, no
// retry) and waits at most its limit: 60 s for speech, cleanup and whatever
// goes through inference_response, 240 s for a text completion, 60 s for an
// edit; the limits come from the engine's options (EngineOptions::limits), so
// tests need not wait them out. A call counts in the engine's requests in
// flight (EngineState::active_requests) from the moment it gets its worker
// until it returns, whatever the outcome: success, a failure, or the caller
// giving it up through CallOptions::abandoned.
//
// Blocking: each call holds its thread until the reply or its limit. It needs
// no runtime worker to finish, so the blocking callers (the dictation's
// finish thread, a blocking-pool task) cannot deadlock on the runtime; never
// call it on the main thread or on a runtime worker (host/runtime.h), whose
// timers and events it would hold up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace offline {

class EngineState;

inline constexpr std::string_view CHAT_COMPLETIONS_PATH = "/v1/chat/completions";

// The sentences of the transport.
inline constexpr std::string_view AUDIO_NOT_FINISHED_TEXT =
    "Local transcription did not finish. Please dictate a shorter passage.";
inline constexpr std::string_view AUDIO_NO_TEXT_TEXT = "The local speech model returned no text.";
inline constexpr std::string_view TEXT_NOT_FINISHED_TEXT = "The local model ran out of room for this meeting.";
inline constexpr std::string_view TEXT_EMPTY_TEXT = "The local model returned an empty result.";
inline constexpr std::string_view CONNECT_FAILED_TEXT =
    "Could not connect to the local model. It may have stopped. Retry setup to restart it.";
inline constexpr std::string_view UNREADABLE_PREFIX = "Could not read the local model's response: ";
// "The local model did not respond within <n> seconds. ..."
std::string timed_out_text(std::chrono::seconds limit);
// "The local model returned an error (HTTP <code>). ..."
std::string http_status_text(int status);

// How long one kind of call may take, and the seconds its time-out sentence
// names (the same in the program; a test shortens `wait` only).
struct CallLimit {
  std::chrono::milliseconds wait;
  std::chrono::seconds named;
};

struct InferenceLimits {
  CallLimit audio{std::chrono::seconds(60), std::chrono::seconds(60)};    // speech, direct dictation, cleanup
  CallLimit text{std::chrono::seconds(240), std::chrono::seconds(240)};   // text completions
  CallLimit edit{std::chrono::seconds(60), std::chrono::seconds(60)};     // edit, translation, Assistant
  CallLimit chunk{std::chrono::seconds(4), std::chrono::seconds(4)};      // one chunk of a dictation
};

// What a caller may add to one call.
struct CallOptions {
  // Instead of the call kind's own limit (a dictation chunk passes `chunk`).
  std::optional<CallLimit> limit;
  // Polled while the request runs (about once a second while it waits);
  // true gives it up with CANCELLED and releases its count.
  std::function<bool()> abandoned;
};

// How an exchange failed, as the HTTP client saw it.
struct HttpFailure {
  enum class Kind { Build, Timeout, Connect, Status, Other };
  Kind kind = Kind::Other;
  int status = 0;            // Kind::Status: the reply's status
  std::string description;   // the client's own words, without the request's address
};

// The sentence for a failed exchange whose limit was `limit`: time-out,
// connection, reply status, or "Could not read the local model's response: "
// with the description. A client that could not be built gives its own text.
common::Error inference_error(const HttpFailure& failure, std::chrono::seconds limit);

// The display text of an error, nothing added.
inline std::string err(const common::Error& error) { return error.message; }

// POSTs `body` as JSON to `url` with "Authorization: Bearer <key>" and waits
// for the reply's JSON value (any status outside 200-299, an unreadable or
// non-JSON body, a time-out: inference_error with `limit.named`).
common::Result<nlohmann::json> inference_response(std::string_view url, std::string_view key,
                                                  const nlohmann::json& body, CallLimit limit,
                                                  const CallOptions& options = {});

// The same exchange with the failures in the client's own words (the edit,
// translation and Assistant requests show those).
common::Result<nlohmann::json> plain_response(std::string_view url, std::string_view key, const nlohmann::json& body,
                                              std::chrono::milliseconds limit, const CallOptions& options = {});

// The speech worker's answer to a body built for it (stream false): its
// text after strip_asr_prefix (possibly empty), AUDIO_NOT_FINISHED_TEXT when
// the first choice did not stop, AUDIO_NO_TEXT_TEXT without a string content
// or with "<think>" in it, or the worker's and the transport's failures.
common::Result<std::string> audio_completion(EngineState& state, const nlohmann::json& body,
                                             const CallOptions& options = {});

// A text completion on the text worker: `messages` at temperature 0.2 with
// at most `max_tokens` tokens, answering as `schema` asks when given. The
// answer is trimmed and never empty and never holds a thinking block;
// failures: the worker's ("Zoviririz is off.", the dictation-only text),
// the transport's (limited to 240 s), TEXT_NOT_FINISHED_TEXT,
// TEXT_EMPTY_TEXT. The count is released in every case.
common::Result<std::string> text_completion(EngineState& state, const nlohmann::json& messages,
                                            const std::optional<nlohmann::json>& schema, uint32_t max_tokens,
                                            const CallOptions& options = {});

// The body text_completion sends.
nlohmann::json text_completion_body(const nlohmann::json& messages, const std::optional<nlohmann::json>& schema,
                                    uint32_t max_tokens);

// The speech model's markers removed: everything up to and including the
// first "<asr_text>", then outer white space, then every "<|im_end|>" at the
// end, then outer white space again. A slice of `text`.
std::string_view strip_asr_prefix(std::string_view text);

// The first choice of a reply: its finish_reason is "stop", and its
// message's content when that is a string.
bool finished(const nlohmann::json& reply);
const std::string* content_of(const nlohmann::json& reply);

// Compact JSON text, keys in ascending byte order, invalid UTF-8 replaced.
std::string compact(const nlohmann::json& value);

}  // namespace offline
