/*
 * Answers requests for two cloud services from one HTTPS server, with handle() as the fallback
 * that routes them. It checks the credentials for the path's prefix first, then tries the specific
 * routes, and ends in an echo of the request. Token mints, cleanup calls, Assistant calls and
 * usage records share their queues and logs across both prefixes, so a test scripts a reply once
 * whichever route the caller takes. Tests configure and inspect this state from their own thread
 * while requests arrive on others, so mu_ guards it.
 */
#include "support/cloud_api.h"

#include <nlohmann/json.hpp>

#include "account/rfc3339.h"
#include "support/tls_test_ca.h"

namespace testkit {
namespace {

// The token after "Bearer ", or an empty string when the header is missing or uses another scheme.
// The match is case-sensitive: "Bearer abc" gives "abc", "bearer abc" gives nothing. Callers treat
// empty as no credential.
std::string bearer_of(const RecordedRequest& r) {
  auto auth = r.header("authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return {};
  return auth->substr(7);
}

// Does not throw on bad input: an empty body becomes null and an unparsable one the string "<not
// JSON>", so both can still be recorded or echoed.
nlohmann::json body_of(const RecordedRequest& r) {
  if (r.body.empty()) return nullptr;
  auto parsed = nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::json("<not JSON>") : parsed;
}

}  // namespace

namespace cleanup_reply {

ScriptedReply text(std::string text, nlohmann::json members) {
  if (!members.is_object()) members = nlohmann::json::object();
  // Set after the caller's members, so it replaces any "text" among them.
  members["text"] = std::move(text);
  return ScriptedReply::json(200, members);
}

ScriptedReply fallback(std::string text, std::string marker) {
  return ScriptedReply::json(200, {{"fallback", std::move(marker)}, {"text", std::move(text)}});
}

ScriptedReply empty() { return ScriptedReply::json(200, {{"text", ""}}); }

ScriptedReply array() { return ScriptedReply::json(200, nlohmann::json::array({"not", "an", "object"})); }

ScriptedReply failure(int status, nlohmann::json body) { return ScriptedReply::json(status, body); }

ScriptedReply delayed(ScriptedReply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

}  // namespace cleanup_reply

CloudApi::CloudApi(const TlsTestCa& ca) : server_(ca) {
  transcription_.sink_on(server_);
  // The handler holds a pointer to this object, which therefore has to stay where it is; the mutex
  // member already rules out copying and moving.
  server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void CloudApi::accept_capability(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  accepted_.insert(token);
}

void CloudApi::set_capability_check(std::function<bool(const std::string&)> check) {
  std::lock_guard<std::mutex> lock(mu_);
  check_ = std::move(check);
}

void CloudApi::set_function_keys(std::string anon_key, std::string access_token) {
  std::lock_guard<std::mutex> lock(mu_);
  anon_key_ = std::move(anon_key);
  access_token_ = std::move(access_token);
}

void CloudApi::set_mint_terms(MintTerms terms) {
  std::lock_guard<std::mutex> lock(mu_);
  mint_terms_ = std::move(terms);
}

std::vector<std::string> CloudApi::minted_tokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return minted_;
}

// Serves both token routes, so their serials run on together: a mint on one route gives "rt-1" and
// the next on the other gives "rt-2".
ScriptedReply CloudApi::mint() {
  std::lock_guard<std::mutex> lock(mu_);
  // The test's clock is called with mu_ held, so it must not call back into this object: the mutex
  // is not recursive.
  const auto now = mint_terms_.now ? mint_terms_.now() : std::chrono::system_clock::now();
  const std::string token = "rt-" + std::to_string(minted_.size() + 1);
  minted_.push_back(token);
  nlohmann::json body = {{"token", token}};
  if (mint_terms_.lifetime_s) {
    // Whole seconds since the epoch, fractions dropped: at 1000.7 s with a lifetime of 120 the
    // expiry is 1120.
    const int64_t at = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    body["expires_at"] = account::format_rfc3339_utc(at + *mint_terms_.lifetime_s);
  }
  return ScriptedReply::json(200, body);
}

std::vector<nlohmann::json> CloudApi::usage_records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return usage_records_;
}

void CloudApi::enqueue_cleanup(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  cleanup_replies_.push_back(std::move(reply));
}

void CloudApi::set_cleanup_responder(std::function<ScriptedReply(const nlohmann::json& request)> responder) {
  std::lock_guard<std::mutex> lock(mu_);
  cleanup_responder_ = std::move(responder);
}

std::vector<RecordedRequest> CloudApi::cleanup_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cleanup_requests_;
}

// Logs the call, then picks the answer: the oldest queued reply, else the responder, else nothing,
// which leaves the caller to give its echo.
std::optional<ScriptedReply> CloudApi::cleanup(const RecordedRequest& r) {
  std::function<ScriptedReply(const nlohmann::json&)> responder;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cleanup_requests_.push_back(r);
    if (!cleanup_replies_.empty()) {
      ScriptedReply reply = std::move(cleanup_replies_.front());
      cleanup_replies_.pop_front();
      return reply;
    }
    // Copied out so that it runs after the lock is released; a responder may then call this
    // object's own methods, such as cleanup_requests(), without deadlock.
    responder = cleanup_responder_;
  }
  if (responder) return responder(body_of(r));
  return std::nullopt;
}

// Called with mu_ held: true when the id was seen before.
bool CloudApi::take_usage_record(const nlohmann::json& record) {
  // Stored before the duplicate test, so that usage_records() shows repeats too.
  usage_records_.push_back(record);
  std::string id;
  if (record.is_object() && record.contains("client_event_id") && record["client_event_id"].is_string()) {
    id = record["client_event_id"].get<std::string>();
  }
  // insert() reports false in second when the id was already in the set, hence the negation.
  return !usage_ids_.insert(id).second;
}

void CloudApi::enqueue_assistant_paste(std::string markdown) {
  enqueue_assistant_reply(ScriptedReply::json(
      200, {{"action", "paste"}, {"payload", {{"markdown", std::move(markdown)}}}, {"model", "test-model"},
            {"latency_ms", 5}}));
}

void CloudApi::enqueue_assistant_answer(std::string markdown, nlohmann::json citations, nlohmann::json cards,
                                        std::optional<std::string> source_url) {
  nlohmann::json payload = {{"markdown", std::move(markdown)}};
  if (source_url) payload["source_url"] = *source_url;
  enqueue_assistant_reply(ScriptedReply::json(200, {{"action", "answer"},
                                                    {"payload", payload},
                                                    {"citations", std::move(citations)},
                                                    {"cards", std::move(cards)},
                                                    {"model", "test-model"},
                                                    {"latency_ms", 5}}));
}

// The paste and answer helpers end up here too, so all three kinds of reply leave in the order
// they were queued.
void CloudApi::enqueue_assistant_reply(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  assistant_replies_.push_back(std::move(reply));
}

std::vector<nlohmann::json> CloudApi::assistant_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return assistant_requests_;
}

void CloudApi::set_assistant_responder(std::function<ScriptedReply(const nlohmann::json& request)> responder) {
  std::lock_guard<std::mutex> lock(mu_);
  assistant_responder_ = std::move(responder);
}

// Works like cleanup(), except that it logs the parsed body instead of the whole request, and
// hands that same body to the responder.
std::optional<ScriptedReply> CloudApi::assistant(const RecordedRequest& r) {
  std::function<ScriptedReply(const nlohmann::json&)> responder;
  const nlohmann::json body = body_of(r);
  {
    std::lock_guard<std::mutex> lock(mu_);
    assistant_requests_.push_back(body);
    if (!assistant_replies_.empty()) {
      ScriptedReply reply = std::move(assistant_replies_.front());
      assistant_replies_.pop_front();
      return reply;
    }
    responder = assistant_responder_;
  }
  if (responder) return responder(body);
  return std::nullopt;
}

// Runs for each request that no scripted reply on the server has taken, and for those passed to
// answer(). Credentials come before routing, so a refused call is neither logged nor uses up a
// queued reply.
ScriptedReply CloudApi::handle(const RecordedRequest& r) {
  const std::string bearer = bearer_of(r);
  std::function<bool(const std::string&)> check;
  bool accepted;
  std::string anon_key, access_token;
  {
    // Copies what the checks need and lets go of mu_, because check and the helpers below run
    // without it: mint(), cleanup() and assistant() lock it themselves.
    std::lock_guard<std::mutex> lock(mu_);
    accepted = !bearer.empty() && accepted_.count(bearer) > 0;
    check = check_;
    anon_key = anon_key_;
    access_token = access_token_;
  }
  if (r.path.rfind("/v1/", 0) == 0) {
    // The check is asked only about a non-empty token that is not in the accepted set, so a token
    // registered by accept_capability() passes whatever the check would say.
    if (!accepted && !(check && !bearer.empty() && check(bearer))) {
      return ScriptedReply::json(401, {{"error", "invalid_capability"}});
    }
    if (r.method == "POST" && r.path == "/v1/dictation/token") return mint();
    if (auto transcription = transcription_.handle(r)) return std::move(*transcription);
    if (r.method == "POST" && r.path == "/v1/command") {
      // With no queued reply and no responder, control falls through to the echo at the end of
      // this branch.
      if (auto reply = assistant(r)) return *reply;
    }
    if (r.method == "POST" && r.path == "/v1/dictation/cleanup") {
      if (auto scripted = cleanup(r)) return std::move(*scripted);
    }
    if (r.method == "POST" && r.path == "/v1/usage/batch") {
      const auto body = body_of(r);
      // Validated before anything is recorded, so a malformed batch leaves no trace in
      // usage_records().
      if (!body.is_object() || !body.contains("events") || !body["events"].is_array()) {
        return ScriptedReply::json(400, {{"error", "invalid_body"}});
      }
      nlohmann::json results = nlohmann::json::array();
      // Held for the whole batch, as take_usage_record() requires. Records from other requests
      // cannot mix in, and repeats within one batch are caught: two events with the same new id
      // give "accepted", then "duplicate".
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& event : body["events"]) {
        results.push_back({{"status", take_usage_record(event) ? "duplicate" : "accepted"}});
      }
      return ScriptedReply::json(200, {{"results", results}});
    }
    return ScriptedReply::json(200, {{"route", "maker"}, {"method", r.method}, {"path", r.path}, {"body", body_of(r)}});
  }
  static const std::string FUNCTIONS = "/functions/v1/";
  if (r.method == "POST" && r.path.rfind(FUNCTIONS, 0) == 0) {
    const auto apikey = r.header("apikey");
    // An empty anon_key refuses everything, so these routes stay closed until set_function_keys()
    // has been called with a key. Both the key and the bearer must match exactly.
    if (anon_key.empty() || !apikey || *apikey != anon_key || bearer.empty() || bearer != access_token) {
      return ScriptedReply::json(401, {{"message", "Invalid JWT"}});
    }
    if (r.path == FUNCTIONS + "mint_elevenlabs_token") return mint();
    if (r.path == FUNCTIONS + "command_mode_chat") {
      if (auto reply = assistant(r)) return *reply;
    }
    if (r.path == FUNCTIONS + "cleanup_transcript") {
      if (auto scripted = cleanup(r)) return std::move(*scripted);
    }
    if (r.path == FUNCTIONS + "record_usage_event") {
      std::lock_guard<std::mutex> lock(mu_);
      // The duplicate result is not used here: this route answers the same for a repeat, while the
      // id still counts as seen for later batches.
      take_usage_record(body_of(r));
      return ScriptedReply::json(200, {{"accepted", true}});
    }
    // The name is what follows the prefix: "/functions/v1/foo" echoes "foo".
    return ScriptedReply::json(
        200, {{"route", "functions"}, {"name", r.path.substr(FUNCTIONS.size())}, {"body", body_of(r)}});
  }
  // Also reached by a functions path with a method other than POST, whatever its credentials.
  return ScriptedReply::json(404, {{"error", "not_found"}});
}

}  // namespace testkit
