/*
 * Posts chat completions to the local model workers and turns each outcome into text or an error.
 * audio_completion and text_completion take an endpoint from the engine, send through
 * inference_response, then check that the first choice finished before they read its content.
 * inference_response and plain_response share one exchange and differ only in how they word a
 * failure. The endpoint object must live until the call returns, because it holds the request's
 * count. Helpers that return pointers or views point into the parsed reply, so results are copied
 * out before the reply goes away.
 */
#include "offline/transport.h"

#include <algorithm>

#include "common/http_client.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "text/unicode.h"

namespace offline {
namespace {

using nlohmann::json;

// A reply larger than this is no chat completion of ours.
constexpr size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

// What one exchange gave: the reply's JSON value, or how it failed.
struct Exchanged {
  // Each path through exchange fills exactly one of these three: a reply, a failure, or the
  // abandoned flag. Callers test the other two before they dereference the reply.
  std::optional<json> reply;
  std::optional<HttpFailure> failure;
  bool abandoned = false;
};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search text matches at every position, so the loop below would never end.
  if (what.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The client's description without the request's address: the URL, and the
// host and port in the forms libcurl writes them, become "the local model".
std::string without_address(std::string description, std::string_view url) {
  static constexpr std::string_view MODEL = "the local model";
  // The full URL has to go first. Replacing the host and port earlier would break it up and leave
  // its scheme and path in the sentence.
  replace_all(description, url, MODEL);
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  // With host "localhost" and port 8080, rest is now "localhost:8080", and this step covers the
  // spelling "localhost port 8080". The last colon is used, so colons inside a host do not split
  // it.
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    replace_all(description, std::string(rest.substr(0, colon)) + " port " + std::string(rest.substr(colon + 1)),
                MODEL);
  }
  replace_all(description, rest, MODEL);
  return description;
}

HttpFailure failure_of(const common::Error& error, std::string_view url) {
  // The kind starts as Other, so an error code not matched below is reported as an unreadable
  // response.
  HttpFailure f;
  if (error.code == "transport_timeout") {
    f.kind = HttpFailure::Kind::Timeout;
  } else if (error.code == "transport_connect") {
    f.kind = HttpFailure::Kind::Connect;
  }
  f.description = without_address(error.message, url);
  return f;
}

Exchanged exchange(std::string_view url, std::string_view key, const json& body, std::chrono::milliseconds wait,
                   const CallOptions& options) {
  Exchanged out;
  common::http::ClientOptions client_options;
  client_options.https_only = false;  // the workers listen on the loopback interface
  // The connection may use up the whole wait, since both limits get the same value. A wait of zero
  // or less is raised to 1 ms.
  client_options.connect_timeout_ms = std::max<int64_t>(1, wait.count());
  client_options.total_timeout_ms = std::max<int64_t>(1, wait.count());
  auto client = common::http::Client::create(client_options);
  if (!client) {
    out.failure = HttpFailure{HttpFailure::Kind::Build, 0, client.error().message};
    return out;
  }
  common::http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.push_back({"Authorization", "Bearer " + std::string(key), /*sensitive=*/true});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = compact(body);
  request.max_body_bytes = MAX_REPLY_BYTES;

  int status = 0;
  std::string reply;
  // The handlers write to `status` and `reply` by reference, so both must outlive the send below.
  common::http::Handlers handlers;
  handlers.on_head = [&](const common::http::ResponseHead& head) {
    status = head.status;
    return common::http::Flow::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    reply.append(chunk);
    return common::http::Flow::Continue;
  };
  if (options.abandoned) handlers.cancelled = options.abandoned;

  auto outcome = client->send(request, handlers);
  if (!outcome) {
    out.failure = failure_of(outcome.error(), url);
    return out;
  }
  // Checked before the status because an abandoned request may have stopped before any head
  // arrived, leaving status at 0, or halfway through the body.
  if (*outcome == common::http::Outcome::Cancelled) {
    out.abandoned = true;
    return out;
  }
  if (status < 200 || status > 299) {
    out.failure = HttpFailure{HttpFailure::Kind::Status, status,
                              "the local model answered with HTTP status " + std::to_string(status)};
    return out;
  }
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw. A reply cut
  // short ends up here too.
  json value = json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    out.failure = HttpFailure{HttpFailure::Kind::Other, 0, "the reply is not valid JSON"};
    return out;
  }
  out.reply = std::move(value);
  return out;
}

common::Error cancelled() { return common::Error(codes::CANCELLED, std::string(CANCELLED)); }

// The result points into `reply`, which must stay alive while it is used. Null covers a reply that
// is no object, a missing or empty choices list, and a first entry that is no object.
const json* first_choice(const json& reply) {
  if (!reply.is_object()) return nullptr;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
  const json& first = (*choices)[0];
  return first.is_object() ? &first : nullptr;
}

}  // namespace

std::string timed_out_text(std::chrono::seconds limit) {
  return "The local model did not respond within " + std::to_string(limit.count()) +
         " seconds. The first warmup can take longer on this computer. Close other demanding apps and retry setup.";
}

std::string http_status_text(int status) {
  return "The local model returned an error (HTTP " + std::to_string(status) +
         "). Retry setup; if this continues, try another quality option.";
}

// Only Build and Other show the description. The other kinds use fixed sentences, so the client's
// own words are lost there.
common::Error inference_error(const HttpFailure& failure, std::chrono::seconds limit) {
  switch (failure.kind) {
    case HttpFailure::Kind::Build: return common::Error(codes::CLIENT_UNAVAILABLE, failure.description);
    case HttpFailure::Kind::Timeout: return common::Error(codes::LOCAL_TIMEOUT, timed_out_text(limit));
    case HttpFailure::Kind::Connect: return common::Error(codes::LOCAL_UNREACHABLE, std::string(CONNECT_FAILED_TEXT));
    case HttpFailure::Kind::Status: return common::Error(codes::LOCAL_HTTP_STATUS, http_status_text(failure.status));
    case HttpFailure::Kind::Other: break;
  }
  return common::Error(codes::LOCAL_UNREADABLE, std::string(UNREADABLE_PREFIX) + failure.description);
}

// By default dump throws on invalid UTF-8; the replace handler lets such text through with
// replacement characters. Non-ASCII text is written as it is, not escaped.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

common::Result<json> inference_response(std::string_view url, std::string_view key, const json& body, CallLimit limit,
                                        const CallOptions& options) {
  // `limit.wait` governs the exchange, while `limit.named` only feeds the time-out sentence, so
  // shortening the wait does not change the wording.
  auto got = exchange(url, key, body, limit.wait, options);
  if (got.abandoned) return cancelled();
  if (got.failure) return inference_error(*got.failure, limit.named);
  return std::move(*got.reply);
}

common::Result<json> plain_response(std::string_view url, std::string_view key, const json& body,
                                    std::chrono::milliseconds limit, const CallOptions& options) {
  auto got = exchange(url, key, body, limit, options);
  if (got.abandoned) return cancelled();
  if (got.failure) {
    const auto& f = *got.failure;
    // Connection, status and parse failures share one code here, so only the description tells
    // them apart. A 500 reply reads "the local model answered with HTTP status 500".
    return common::Error(f.kind == HttpFailure::Kind::Timeout ? codes::LOCAL_TIMEOUT : codes::LOCAL_REQUEST_FAILED,
                         f.description);
  }
  return std::move(*got.reply);
}

bool finished(const json& reply) {
  const json* choice = first_choice(reply);
  if (!choice) return false;
  auto reason = choice->find("finish_reason");
  // A missing, null or different reason counts as unfinished. "length", for example, means the
  // token limit cut the answer off.
  return reason != choice->end() && reason->is_string() && reason->get_ref<const std::string&>() == "stop";
}

const std::string* content_of(const json& reply) {
  const json* choice = first_choice(reply);
  if (!choice) return nullptr;
  auto message = choice->find("message");
  if (message == choice->end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return nullptr;
  return &content->get_ref<const std::string&>();
}

std::string_view strip_asr_prefix(std::string_view text) {
  static constexpr std::string_view MARKER = "<asr_text>";
  static constexpr std::string_view END = "<|im_end|>";
  // A text without the start marker keeps its beginning.
  if (auto at = text.find(MARKER); at != std::string_view::npos) text.remove_prefix(at + MARKER.size());
  // Trimming first lets ends_with see an end marker that is followed by white space. "Hello", a
  // space, two adjacent end markers and a line feed become "Hello " after the loop and "Hello"
  // after the last trim. White space between two end markers stops the loop after the last one.
  text = text::unicode::trim(text);
  while (text.ends_with(END)) text.remove_suffix(END.size());
  return text::unicode::trim(text);
}

common::Result<std::string> audio_completion(EngineState& state, const json& body, const CallOptions& options) {
  // Worker 0 answers speech requests; text_completion uses worker 1.
  auto endpoint = state.endpoint(0, CHAT_COMPLETIONS_PATH);
  if (!endpoint) return endpoint.error();
  // The endpoint counts the request until this call returns, on every path.
  auto reply = inference_response(endpoint->url(), endpoint->key(), body,
                                  options.limit.value_or(state.options().limits.audio), options);
  if (!reply) return reply.error();
  // Tested before the content, so a transcript that was cut off is refused and not returned in
  // part.
  if (!finished(*reply)) return common::Error(codes::LOCAL_NOT_FINISHED, std::string(AUDIO_NOT_FINISHED_TEXT));
  const std::string* content = content_of(*reply);
  if (!content || content->find("<think>") != std::string::npos) {
    return common::Error(codes::LOCAL_NO_TEXT, std::string(AUDIO_NO_TEXT_TEXT));
  }
  // Copied because the view points into `reply`, which ends with this function. An empty
  // transcript is a valid result here, unlike in text_completion.
  return std::string(strip_asr_prefix(*content));
}

json text_completion_body(const json& messages, const std::optional<json>& schema, uint32_t max_tokens) {
  json body = {{"messages", messages},
               {"temperature", 0.2},
               {"max_tokens", max_tokens},
               {"cache_prompt", true},
               {"chat_template_kwargs", {{"enable_thinking", false}}}};
  // Without a schema the key is left out entirely, so the answer's form is not constrained.
  if (schema) body["response_format"] = {{"type", "json_schema"}, {"json_schema", {{"schema", *schema}}}};
  return body;
}

common::Result<std::string> text_completion(EngineState& state, const json& messages,
                                            const std::optional<json>& schema, uint32_t max_tokens,
                                            const CallOptions& options) {
  auto endpoint = state.endpoint(1, CHAT_COMPLETIONS_PATH);
  if (!endpoint) return endpoint.error();
  auto reply = inference_response(endpoint->url(), endpoint->key(), text_completion_body(messages, schema, max_tokens),
                                  options.limit.value_or(state.options().limits.text), options);
  if (!reply) return reply.error();
  if (!finished(*reply)) return common::Error(codes::LOCAL_OUT_OF_ROOM, std::string(TEXT_NOT_FINISHED_TEXT));
  const std::string* content = content_of(*reply);
  // The blank test makes an answer of white space alone an error, so the trimmed result below is
  // never empty.
  if (!content || text::unicode::is_blank(*content) || content->find("<think>") != std::string::npos) {
    return common::Error(codes::LOCAL_EMPTY, std::string(TEXT_EMPTY_TEXT));
  }
  return std::string(text::unicode::trim(*content));
}

}  // namespace offline
