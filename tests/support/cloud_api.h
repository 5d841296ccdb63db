// Loopback stand-ins for the cloud services the gateway calls: the maker API
// (paths under "/v1/", authorised by a capability as bearer token) and the
// cloud functions ("/functions/v1/<name>", authorised by the project's anon
// key as "apikey" and the user's access token as bearer). One HTTPS server on
// 127.0.0.1 plays both; scripted replies on server() take precedence.
//
//   testkit::CloudApi cloud(service.ca());                   // the account service's CA: one file to trust
//   cloud.accept_capability(token);                          // or set_capability_check(...)
//   cloud.set_function_keys("anon-key", "access-token");
//   config.sorvane_api_url = cloud.maker_url();
//   config.supabase_url = cloud.functions_url();
//   auto seen = cloud.server().requests();
//
// Realtime-token mints (POST "/v1/dictation/token" and the function
// "mint_elevenlabs_token", each with its own credentials checked as below)
// answer 200 {"token": "rt-<serial>", "expires_at": <RFC 3339>} from the mint
// terms; queue a reply on server() for any other answer (a status with
// "reason"/"error"/"detail", a delay past the caller's limit, ...):
//
//   cloud.set_mint_terms({.now = [&] { return clock->now(); }, .lifetime_s = 120});
//   cloud.server().enqueue("POST", "/v1/dictation/token", testkit::ScriptedReply::json(401, {{"reason", "expired"}}));
//   auto tokens = cloud.minted_tokens();
//
// Built-in replies:
//   POST "/v1/usage/batch" with an accepted bearer and a body {"events": [record, ...]}
//                                           200 {"results": [{"status": "accepted"}, ...]}, one per
//                                           event, "duplicate" for a client_event_id seen before;
//                                           400 {"error": "invalid_body"} for another body
//   "/v1/meetings/transcribe", "uploads/start", "uploads/part", "uploads/transcribe" and
//   "live-token" with an accepted bearer    the transcription stand-in (transcription(),
//                                           support/transcription_service.h); the file bodies
//                                           are sunk (counted and hashed, not kept)
//   any other "/v1/..." with an accepted bearer
//                                           200 {"route":"maker","method":..,"path":..,"body":<request JSON or null>}
//                 otherwise                 401 {"error":"invalid_capability"}
//   POST "/functions/v1/record_usage_event" with both keys right
//                                           200 {"accepted": true}
//   POST "/functions/v1/<name>" with both keys right
//                                           200 {"route":"functions","name":<name>,"body":<request JSON or null>}
//                 otherwise                 401 {"message":"Invalid JWT"}
//   anything else                           404 {"error":"not_found"}
//
// The cleanup service: calls on either route (POST "/v1/dictation/cleanup"
// with an accepted bearer, POST "/functions/v1/cleanup_transcript" with both
// keys right) take the scripted cleanup replies one per call, in order, then
// the responder, then the built-in answer above:
//
//   cloud.enqueue_cleanup(testkit::cleanup_reply::text("Hello there."));
//   cloud.enqueue_cleanup(testkit::cleanup_reply::fallback("um hello", "raw_transcript"));
//   cloud.enqueue_cleanup(testkit::cleanup_reply::delayed(testkit::cleanup_reply::text("late"), 3s));
//   cloud.set_cleanup_responder([](const nlohmann::json& request) {       // every other call
//     return testkit::cleanup_reply::text(request["transcript"].get<std::string>());
//   });
//   auto sent = cloud.cleanup_requests();          // as received: raw body bytes, headers
//
// The Assistant ("/v1/command" and "/functions/v1/command_mode_chat", both with
// their credentials right) answers the queued Assistant replies in order, one
// per request whichever route it came by; with none queued the responder
// (set_assistant_responder), else the echo above. The request bodies are kept:
//
//   cloud.enqueue_assistant_paste("**Dear Sam,** ...");
//   cloud.enqueue_assistant_answer("It is sunny.", {{{"url", "https://a.example"}, {"title", "A"}}});
//   cloud.enqueue_assistant_reply(testkit::ScriptedReply::json(500, {{"error", "boom"}}));
//   auto bodies = cloud.assistant_requests();
//
// Another server can play the maker API with these routes: its handler hands
// a request to answer() (a standalone program's account service does, for
// the capabilities it issued: set_capability_check).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_https_server.h"
#include "support/transcription_service.h"

namespace testkit {

class TlsTestCa;

// How the built-in mint answers.
struct MintTerms {
  std::function<std::chrono::system_clock::time_point()> now;  // nothing: the system clock
  std::optional<int64_t> lifetime_s = 900;  // "expires_at" = now + this; nothing: no "expires_at"
};

// Replies of the cleanup service.
namespace cleanup_reply {
// 200 {"text": text} plus `members` (provider, route, model, ...).
ScriptedReply text(std::string text, nlohmann::json members = nlohmann::json::object());
// 200 {"fallback": marker, "text": text}: the service returned the raw transcript.
ScriptedReply fallback(std::string text, std::string marker = "raw_transcript");
// 200 {"text": ""}.
ScriptedReply empty();
// 200 with a JSON array: a reply that is not an object.
ScriptedReply array();
// An error status with a body naming the error ("error": "cleanup_failed" unless given).
ScriptedReply failure(int status = 500, nlohmann::json body = {{"error", "cleanup_failed"}});
// `reply`, its head written only after `delay`.
ScriptedReply delayed(ScriptedReply reply, std::chrono::milliseconds delay);
}  // namespace cleanup_reply

class CloudApi {
 public:
  explicit CloudApi(const TlsTestCa& ca);

  std::string maker_url() const { return server_.base_url(); }
  std::string functions_url() const { return server_.base_url(); }
  ScriptedHttpsServer& server() { return server_; }
  // The meeting transcription routes.
  TranscriptionService& transcription() { return transcription_; }

  void accept_capability(const std::string& token);
  // Decides on bearer tokens not accepted by accept_capability.
  void set_capability_check(std::function<bool(const std::string&)> check);
  void set_function_keys(std::string anon_key, std::string access_token);
  void set_mint_terms(MintTerms terms);
  // The tokens the built-in mint issued, in order.
  std::vector<std::string> minted_tokens() const;

  // The usage records the built-in routes took (batch events and function
  // bodies), in arrival order, repeats included.
  std::vector<nlohmann::json> usage_records() const;

  // ---- the Assistant ----
  // {"action": "paste", "payload": {"markdown": markdown}, "model": "test-model", "latency_ms": 5}
  void enqueue_assistant_paste(std::string markdown);
  // {"action": "answer", "payload": {"markdown", "source_url" when given}, "citations", "cards", "model", "latency_ms"}
  void enqueue_assistant_answer(std::string markdown, nlohmann::json citations = nlohmann::json::array(),
                                nlohmann::json cards = nlohmann::json::array(),
                                std::optional<std::string> source_url = std::nullopt);
  // Any reply (a malformed body, a status, a delay).
  void enqueue_assistant_reply(ScriptedReply reply);
  // Answers Assistant requests when no queued reply is left; nothing: the echo.
  // Called on the connection's thread with the request body.
  void set_assistant_responder(std::function<ScriptedReply(const nlohmann::json& request)> responder);
  // The bodies of the Assistant requests received, in order.
  std::vector<nlohmann::json> assistant_requests() const;

  // ---- the cleanup service ----
  void enqueue_cleanup(ScriptedReply reply);
  // Answers cleanup calls when no scripted reply is left; nothing: the
  // built-in answer. Called on the connection's thread with the request body.
  void set_cleanup_responder(std::function<ScriptedReply(const nlohmann::json& request)> responder);
  // The cleanup calls that passed the credential check, in arrival order.
  std::vector<RecordedRequest> cleanup_requests() const;

  // The reply this service gives `request` (what its own server answers).
  ScriptedReply answer(const RecordedRequest& request) { return handle(request); }

 private:
  // A scripted cleanup answer for an authorised cleanup call, if any.
  std::optional<ScriptedReply> cleanup(const RecordedRequest& request);
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply mint();
  // Records the body; the next queued Assistant reply, or nothing.
  std::optional<ScriptedReply> assistant(const RecordedRequest& request);
  bool take_usage_record(const nlohmann::json& record);

  ScriptedHttpsServer server_;
  TranscriptionService transcription_;  // its own lock
  mutable std::mutex mu_;  // guards the members below
  std::set<std::string> accepted_;
  std::function<bool(const std::string&)> check_;
  std::string anon_key_;
  std::string access_token_;
  MintTerms mint_terms_;
  std::vector<std::string> minted_;
  std::vector<nlohmann::json> usage_records_;
  std::set<std::string> usage_ids_;
  std::deque<ScriptedReply> assistant_replies_;
  std::vector<nlohmann::json> assistant_requests_;
  std::function<ScriptedReply(const nlohmann::json&)> assistant_responder_;
  std::deque<ScriptedReply> cleanup_replies_;
  std::function<ScriptedReply(const nlohmann::json&)> cleanup_responder_;
  std::vector<RecordedRequest> cleanup_requests_;
};

}  // namespace testkit
