// A loopback account service for tests: HTTPS on 127.0.0.1 with a certificate
// from a test CA made at start, answering from its own record of issued
// credentials and sessions. Scripted replies queued on server() take
// precedence over the built-in routes, so a test can make any request fail in
// any way.
//
//   testkit::AccountService service;
//   auto credential = service.issue_credential(service.session_members({.id = USER_ID}));
//   settings.base_url = service.base_url();         // or SORVANE_ACCOUNT_BASE_URL in a child
//   settings.ca_file = service.ca_file().string();  // or SSL_CERT_FILE in a child with the test token
//   service.server().enqueue("GET", "/api/session", testkit::ScriptedReply::json(401, {{"error", "invalid_session"}}));
//   auto seen = service.server().requests();
//
// Built-in routes:
//   GET  /api/session          bearer of a live issued credential: 200 {"version":1, ...session members};
//                              otherwise 401 {"error":"invalid_session"}
//   POST /api/session/refresh  the same reply as /api/session
//   POST /api/capability       bearer of a live credential: 200 a capability issued by the
//                              capability issuer (below) for that session; otherwise 401
//   POST /auth/logout          revokes the bearer's credential: 200 {}
//   GET  /auth/native          the browser sign-in page: checks the query (client, provider,
//                              platform, deviceId, state, codeChallenge, S256, a loopback
//                              redirectUri), issues an authorization code and answers
//                              302 to redirectUri?code=<code>&state=<state>; 400 otherwise
//   POST /api/native/redeem    a Proof for an issued, unused code whose verifier hashes to its
//                              challenge and whose state, redirectUri, deviceId, client and
//                              platform match: 200 {"version":1, credential, session} for the
//                              sign-in user (set_sign_in_user); otherwise 400 {"error":"invalid_grant"}
//   POST /api/account/<op>     bearer of a live credential: get_account_state answers the
//                              user's account state, sync_settings {} (the patch is kept,
//                              shared_settings_patches), sync_account_data keeps the user's
//                              records of each kind (below) and answers {"records": all of
//                              them}, sync_meetings as meeting_sync() keeps the user's meetings
//                              (support/meeting_sync_service.h), record_usage_event {"accepted":true},
//                              get_usage_analytics {startInclusive, endExclusive, timeZone, days}
//                              with the days of set_usage_analytics inside the range (below);
//                              generate_note_title {body, categories} answers {"title": "Notes on "
//                              and the body's first three words (Markdown marks left out),
//                              "category": the first of categories, else "Ideas"}; 400 for a
//                              body that is not {body: text, categories: [text...]};
//                              share_meeting {to, meeting} keeps the body (shared_meetings) and
//                              answers {}, or 400 {"error":"invalid_recipient"} when `to` starts
//                              with "bounce@" (nothing kept); other names 404; no live bearer 401
//   POST /v1/meetings/summarize  (the maker API's meeting notes) with an issued capability: notes
//                              on the meeting sent, citing its first turn (meeting_notes_reply)
//   POST /v1/meetings/ask      with an issued capability: {"answer": "You asked: <question>" and a
//                              list line citing the first turn}
//   /v1/meetings/transcribe, uploads/start, uploads/part, uploads/transcribe, live-token
//                              with an issued capability: the transcription stand-in
//                              (transcription(), support/transcription_service.h)
//   GET  /v1/weather           (the maker API's weather, for a service that plays both) with a
//                              bearer: 200 the reading of set_weather; 404 when there is none
//   any other "/v1/..."        the maker API's handler (set_maker_api), when there is one
//   anything else              404 {"error":"not_found"}
//
// The account data of "sync_account_data" is kept per user and kind ("dictionary",
// "snippets", "notes"; any other kind is 400 {"error":"invalid_request"}) as the
// service's list of records, tombstones included. A change is taken when its id
// is new (added at the end; a dictionary record gets "created_at", the change's
// "client_updated_at") or its "client_updated_at" is a later instant than the
// stored record's (members replaced, place kept):
//
//   service.set_account_data(USER_ID, "dictionary", {{{"id", "w1"}, {"term", "Niamh"}, ...}});
//   auto records = service.account_data(USER_ID, "dictionary");
//
// The capability issuer makes three-part tokens whose middle part is
// unpadded base64url JSON {"sub": <user id>, "jti": <serial>}, with its
// instants taken from its own clock (set_clock; the system clock by default)
// and shaped by CapabilityTerms, so a test can issue exactly the reply a case
// needs:
//
//   service.set_clock([&] { return clock->now(); });
//   service.set_capability_terms({.server_time_offset_s = 6});   // the service's clock 6 s ahead
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/meeting_sync_service.h"
#include "support/scripted_https_server.h"
#include "support/tls_test_ca.h"
#include "support/transcription_service.h"

namespace testkit {

// How the next capabilities are issued.
struct CapabilityTerms {
  int64_t server_time_offset_s = 0;  // "server_time" = the issuer's now + this
  int64_t refresh_after_s = 3000;    // "refresh_after" - "server_time"
  int64_t lifetime_s = 3600;         // "expires_at" - "server_time"
  int64_t version = 1;
  std::optional<uint64_t> session_generation = std::nullopt;  // default: the bearer's session generation
  std::optional<nlohmann::json> payload = std::nullopt;       // default: {"sub": user id, "jti": serial}
  std::optional<std::string> token = std::nullopt;            // the whole token, as given
  std::chrono::milliseconds delay{0};  // before the reply is sent
};

inline constexpr const char* DEFAULT_SIGN_IN_USER = "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f";

struct TestUser {
  std::string id;
  std::optional<std::string> display_name = std::nullopt;
  std::optional<std::string> email = std::nullopt;
  std::optional<std::string> created_at = std::nullopt;
  bool developer = false;  // the profile's "is_developer"
};

// Usage analytics as the service keeps them: one JSON day per local date
// ({"localDate","words","durationMs","sessions","apps":[...],"hours":[24]}).
// `usage_analytics_days` makes `days` days ending on `last_date` (YYYY-MM-DD)
// over `apps` applications, the same for the same arguments.
std::vector<nlohmann::json> usage_analytics_days(int days, int apps, const std::string& last_date);
// The date `offset` days from today in UTC, as YYYY-MM-DD.
std::string utc_date(int offset = 0);
// The date `offset` days from `date` (YYYY-MM-DD).
std::string date_after(const std::string& date, int offset);

class AccountService {
 public:
  AccountService();

  std::string base_url() const { return server_.base_url(); }
  const std::filesystem::path& ca_file() const { return ca_.ca_file(); }
  ScriptedHttpsServer& server() { return server_; }
  const TlsTestCa& ca() const { return ca_; }

  // The members of a valid session of `user` (instants in order).
  static nlohmann::json session_members(const TestUser& user, uint64_t generation = 1);
  // A well-formed credential: "<tag>.<id>.<43 characters of base64url>", random
  // unless `id` is given.
  static std::string make_credential(const std::string& id = {});

  // Issues a new credential whose session has these members.
  std::string issue_credential(const nlohmann::json& session_members);
  // Replaces the session members behind a credential.
  void set_session(const std::string& credential, const nlohmann::json& session_members);
  bool is_revoked(const std::string& credential) const;

  // ---- browser sign-in ----
  // Who signs in through "/auth/native" next; by default TestUser{DEFAULT_SIGN_IN_USER,
  // "Test User", "test.user@example.com"} at generation 1.
  void set_sign_in_user(const TestUser& user, uint64_t generation = 1);
  struct Authorization {
    std::string code;
    std::string provider;
    std::string device_id;
    std::string state;
    std::string challenge;
    std::string redirect_uri;
    bool redeemed = false;
  };
  // The codes "/auth/native" issued, in order.
  std::vector<Authorization> authorizations() const;
  // The credentials redemptions issued, in order.
  std::vector<std::string> redeemed_credentials() const;
  // base64url(SHA-256(verifier)), as the service checks a Proof.
  static std::string s256(std::string_view verifier);

  // ---- usage analytics ----
  // get_usage_analytics answers the days whose date lies in the requested
  // range. The range's instants are local midnights; each is taken to the
  // nearest UTC midnight, which is its local date in any zone less than 12
  // hours from UTC.
  void set_usage_analytics(std::vector<nlohmann::json> days);
  void set_weather(nlohmann::json reading);
  // Answers the maker API's "/v1/..." requests that no route above takes (a
  // testkit::CloudApi's answer(), for a service that plays both).
  void set_maker_api(ScriptedHttpsServer::Handler handler);

  // ---- account data and shared settings ----
  void set_account_data(const std::string& user_id, const std::string& kind, std::vector<nlohmann::json> records);
  std::vector<nlohmann::json> account_data(const std::string& user_id, const std::string& kind) const;
  // The "patch" of each sync_settings request, in order.
  std::vector<nlohmann::json> shared_settings_patches() const;

  // ---- meetings ----
  // The meetings "sync_meetings" keeps, by user (the bearer's session user).
  MeetingSyncService& meeting_sync() { return meeting_sync_; }
  // The maker API's meeting transcription routes.
  TranscriptionService& transcription() { return transcription_; }
  // The bodies of the "share_meeting" requests taken, in order; the listener hears each as it comes.
  std::vector<nlohmann::json> shared_meetings() const;
  void set_share_listener(std::function<void(const nlohmann::json&)> listener);
  // The notes "/v1/meetings/summarize" answers for a request body ({title, speakers, turns}).
  static nlohmann::json meeting_notes_reply(const nlohmann::json& request);

  // ---- capability issuer ----
  void set_clock(std::function<std::chrono::system_clock::time_point()> now);
  void set_capability_terms(const CapabilityTerms& terms);
  // A capability reply as the issuer would send it now for this user and generation.
  nlohmann::json issue_capability(const std::string& user_id, uint64_t generation);
  // The tokens issued so far, in order.
  std::vector<std::string> issued_capabilities() const;
  bool is_issued_capability(const std::string& token) const;
  // "<header>.<payload>.<signature>", the payload part the unpadded base64url
  // of `payload`'s JSON text; the signature is lengthened to make the token
  // exactly `total_bytes` long when that is given (and long enough).
  static std::string make_capability_token(const nlohmann::json& payload, size_t total_bytes = 0);
  static std::string base64url(std::string_view bytes);

 private:
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply authorize(const RecordedRequest& request);
  ScriptedReply redeem(const RecordedRequest& request);
  ScriptedReply account_operation(const RecordedRequest& request, const nlohmann::json& members);
  ScriptedReply usage_analytics(const RecordedRequest& request);
  static ScriptedReply note_title(const RecordedRequest& request);
  ScriptedReply sync_account_data(const RecordedRequest& request, const std::string& user_id);
  ScriptedReply share_meeting(const RecordedRequest& request);
  static ScriptedReply meeting_ai(const RecordedRequest& request);

  TlsTestCa ca_;
  ScriptedHttpsServer server_;
  mutable std::mutex mu_;  // guards sessions_ and revoked_
  std::map<std::string, nlohmann::json> sessions_;  // credential -> session members
  std::set<std::string> revoked_;
  std::function<std::chrono::system_clock::time_point()> now_;  // guarded by mu_
  CapabilityTerms terms_;                                         // guarded by mu_
  std::vector<std::string> issued_;                               // guarded by mu_
  TestUser sign_in_user_;                                         // guarded by mu_
  uint64_t sign_in_generation_ = 1;                               // guarded by mu_
  std::vector<Authorization> authorizations_;                     // guarded by mu_
  std::vector<std::string> redeemed_;                             // guarded by mu_
  std::vector<nlohmann::json> analytics_;                         // guarded by mu_
  nlohmann::json weather_;                                        // guarded by mu_
  // user id -> kind -> records
  std::map<std::string, std::map<std::string, std::vector<nlohmann::json>>> account_data_;  // guarded by mu_
  std::vector<nlohmann::json> shared_patches_;                                            // guarded by mu_
  std::vector<nlohmann::json> shared_meetings_;                                           // guarded by mu_
  std::function<void(const nlohmann::json&)> share_listener_;                             // guarded by mu_
  ScriptedHttpsServer::Handler maker_api_;                                                // guarded by mu_
  MeetingSyncService meeting_sync_;  // its own lock
  TranscriptionService transcription_;  // its own lock
};

}  // namespace testkit
