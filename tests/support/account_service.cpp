/*
 * Answers the HTTPS requests of a pretend account service for tests: sign-in, sessions,
 * capabilities, account operations, meeting AI, weather and usage analytics. Requests the server
 * passes to its fallback reach handle(), which picks a route by method, path and bearer, then
 * builds the reply from state that tests set and read back through the public methods. A sign-in
 * runs from authorize(), which records a one-time code, to redeem(), which turns it into a
 * credential with a session; that credential then buys capabilities. One non-recursive mutex, mu_,
 * guards the shared state, so what matters most when changing a route is whether its helper
 * expects the lock held or takes it itself.
 */
#include "support/account_service.h"

#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

#include "account/rfc3339.h"
#include "account/session.h"
#include "account/url_form.h"
#include "common/encoding.h"
#include "common/random.h"
#include "common/strict_json.h"

namespace testkit {
namespace {

// Returns an empty string when the header is absent, when it has another scheme and when nothing
// follows "Bearer ". The routes therefore need a single empty() test to treat all three as no
// credential.
std::string bearer_of(const RecordedRequest& r) {
  auto auth = r.header("authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return {};
  return auth->substr(7);
}

std::string random_base64url(size_t bytes) {
  auto raw = common::random_bytes(bytes);
  if (!raw) throw std::runtime_error("no random bytes");
  return common::base64url_encode(*raw);
}

}  // namespace

// server_ is built from ca_, so ca_ has to be declared ahead of it in the class. The fallback
// captures this, so the object must stay at its address for as long as the server can deliver
// requests.
AccountService::AccountService()
    : server_(ca_),
      now_([] { return std::chrono::system_clock::now(); }),
      sign_in_user_{DEFAULT_SIGN_IN_USER, "Test User", "test.user@example.com"} {
  transcription_.sink_on(server_);
  server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

// The clock drives the capability times alone; the times in session_members() are constants.
// issue_capability() calls it with mu_ held, so the function given here must not call a method of
// this service that locks.
void AccountService::set_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = std::move(now);
}

void AccountService::set_capability_terms(const CapabilityTerms& terms) {
  std::lock_guard<std::mutex> lock(mu_);
  terms_ = terms;
}

std::string AccountService::base64url(std::string_view bytes) { return common::base64url_encode(bytes); }

// The token has three dot-separated parts, and the signature is random bytes rather than a real
// signature over the others. A total_bytes above the length of header, body and two dots gives a
// token of exactly that length, by cutting the signature or padding it with 'A'. With 100 fixed
// characters and a total of 4096, the signature becomes 3996 long. A smaller total, zero included,
// leaves the signature as it was made.
std::string AccountService::make_capability_token(const nlohmann::json& payload, size_t total_bytes) {
  const std::string header = base64url(R"({"alg":"ES256","typ":"capability"})");
  const std::string body = base64url(payload.dump());
  std::string signature = random_base64url(64);
  const size_t fixed = header.size() + body.size() + 2;
  if (total_bytes > fixed) {
    signature.resize(total_bytes - fixed, 'A');
  }
  return header + "." + body + "." + signature;
}

// Takes mu_ itself, so a caller that holds it would deadlock. The terms set by the test override
// the payload, the whole token or the generation one by one; what they leave unset comes from the
// arguments and from a running jti, which is 1 for the first token.
nlohmann::json AccountService::issue_capability(const std::string& user_id, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()).count();
  // The offset shifts all three reported times together, as a server whose clock differs from the
  // program's would. With now at 1000, an offset of 60 and a lifetime of 300, server_time is 1060
  // and expires_at is 1360.
  const int64_t server_time = now + terms_.server_time_offset_s;
  nlohmann::json payload = terms_.payload ? *terms_.payload
                                          : nlohmann::json{{"sub", user_id}, {"jti", issued_.size() + 1}};
  std::string token = terms_.token ? *terms_.token : make_capability_token(payload);
  // Recorded before the reply goes out, because handle() accepts a bearer on the meeting routes
  // only if it finds it in this list.
  issued_.push_back(token);
  return {{"version", terms_.version},
          {"capability", token},
          {"session_generation", terms_.session_generation.value_or(generation)},
          {"expires_at", account::format_rfc3339_utc(server_time + terms_.lifetime_s)},
          {"refresh_after", account::format_rfc3339_utc(server_time + terms_.refresh_after_s)},
          {"server_time", account::format_rfc3339_utc(server_time)}};
}

std::vector<std::string> AccountService::issued_capabilities() const {
  std::lock_guard<std::mutex> lock(mu_);
  return issued_;
}

bool AccountService::is_issued_capability(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(issued_.begin(), issued_.end(), token) != issued_.end();
}

// Optional members are left out rather than sent as null, and isDeveloper appears only when true.
// The times are fixed: creation at 2026-01-01T00:00:00Z, last activity one hour later, idle expiry
// 14 days and absolute expiry 28 days after creation. The function takes no lock, so redeem() can
// call it while holding mu_.
nlohmann::json AccountService::session_members(const TestUser& user, uint64_t generation) {
  nlohmann::json u = {{"id", user.id}};
  if (user.display_name) u["displayName"] = *user.display_name;
  if (user.developer) u["isDeveloper"] = true;
  if (user.email) u["email"] = *user.email;
  if (user.created_at) u["created_at"] = *user.created_at;
  return {{"user", u},
          {"generation", generation},
          {"createdAt", 1767225600000},
          {"lastActiveAt", 1767229200000},
          {"idleExpiresAt", 1768435200000},
          {"absoluteExpiresAt", 1769644800000}};
}

// A credential is tag, id and secret joined by dots. A given id is used as it stands, while the
// secret is fresh on each call, so two credentials made with the same id still differ as keys of
// sessions_.
std::string AccountService::make_credential(const std::string& id) {
  const std::string credential_id = id.empty() ? random_base64url(12) : id;
  return std::string(account::native_auth::CREDENTIAL_TAG) + "." + credential_id + "." + random_base64url(32);
}

std::string AccountService::issue_credential(const nlohmann::json& members) {
  std::string credential = make_credential();
  std::lock_guard<std::mutex> lock(mu_);
  sessions_[credential] = members;
  return credential;
}

// Adds a session or replaces the members of an existing one. It does not undo a logout: a
// credential in revoked_ is still answered with 401 whatever its session holds.
void AccountService::set_session(const std::string& credential, const nlohmann::json& members) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_[credential] = members;
}

bool AccountService::is_revoked(const std::string& credential) const {
  std::lock_guard<std::mutex> lock(mu_);
  return revoked_.count(credential) > 0;
}

// Routes are tried from top to bottom, and the order matters because the later tests are broader:
// "/v1/meetings/" is looked at before the general "/v1/" branch. The lock is a unique_lock since
// some branches must release mu_ before calling code that takes it or that may call back into the
// service.
ScriptedReply AccountService::handle(const RecordedRequest& r) {
  const std::string bearer = bearer_of(r);
  std::unique_lock<std::mutex> lock(mu_);
  const bool session_route = (r.method == "GET" && r.path == "/api/session") ||
                             (r.method == "POST" && r.path == "/api/session/refresh");
  if (session_route || (r.method == "POST" && r.path == "/api/capability")) {
    auto it = sessions_.find(bearer);
    if (bearer.empty() || it == sessions_.end() || revoked_.count(bearer)) {
      return ScriptedReply::json(401, {{"error", "invalid_session"}});
    }
    // A copy, not a reference: the capability branch reads it after releasing the lock, when
    // another thread may replace the session. It also lets the session routes add "version"
    // without changing the stored members.
    nlohmann::json members = it->second;
    if (session_route) {
      members["version"] = 1;
      return ScriptedReply::json(200, members);
    }
    const auto delay = terms_.delay;
    // issue_capability() locks mu_ itself, so it has to be free here. The delay was read
    // beforehand, while the terms were still guarded.
    lock.unlock();
    auto reply = ScriptedReply::json(200, issue_capability(members["user"]["id"].get<std::string>(),
                                                           members["generation"].get<uint64_t>()));
    reply.delay = delay;
    return reply;
  }
  if (r.method == "POST" && r.path.rfind("/api/account/", 0) == 0) {
    auto it = sessions_.find(bearer);
    if (bearer.empty() || it == sessions_.end() || revoked_.count(bearer)) {
      return ScriptedReply::json(401, {{"error", "invalid_session"}});
    }
    // The session is passed by reference into the map, which is sound because mu_ stays held until
    // the operation has built its reply.
    return account_operation(r, it->second);
  }
  // The meeting routes want a capability this service has issued, not the session credential. With
  // any other bearer the request falls through to the maker API handler, or to 404 if none is set.
  if (r.method == "POST" && (r.path == "/v1/meetings/summarize" || r.path == "/v1/meetings/ask") &&
      std::find(issued_.begin(), issued_.end(), bearer) != issued_.end()) {
    return meeting_ai(r);
  }
  if (r.path.rfind("/v1/meetings/", 0) == 0 && std::find(issued_.begin(), issued_.end(), bearer) != issued_.end()) {
    lock.unlock();
    if (auto transcription = transcription_.handle(r)) return std::move(*transcription);
    // The transcription part did not want the request, so the search goes on. The lock is taken
    // again because the routes below read weather_, authorizations_ and maker_api_.
    lock.lock();
  }
  if (r.method == "GET" && r.path == "/v1/weather") {
    if (!bearer.empty() && !weather_.is_null()) return ScriptedReply::json(200, weather_);
    return ScriptedReply::json(404, {{"error", "not_found"}});
  }
  if (r.method == "GET" && r.path == "/auth/native") return authorize(r);
  if (r.method == "POST" && r.path == "/api/native/redeem") {
    lock.unlock();
    return redeem(r);
  }
  if (r.method == "POST" && r.path == "/auth/logout") {
    // The bearer is revoked without a look at whether it is known, and the answer is 200 either
    // way. Its entry in sessions_ stays; the revoked_ test in the routes above is what refuses it
    // from now on.
    if (!bearer.empty()) revoked_.insert(bearer);
    return ScriptedReply::json(200, nlohmann::json::object());
  }
  if (r.path.rfind("/v1/", 0) == 0 && maker_api_) {
    // The handler is copied under the lock and run without it. It may then call methods such as
    // is_issued_capability(), and a test may set another handler meanwhile without disturbing this
    // call.
    auto maker = maker_api_;
    lock.unlock();
    return maker(r);
  }
  return ScriptedReply::json(404, {{"error", "not_found"}});
}

void AccountService::set_maker_api(ScriptedHttpsServer::Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  maker_api_ = std::move(handler);
}

// The user is read when a code is redeemed, not when it is issued, so a change between the two
// steps takes effect. Sessions already issued keep the members they were given.
void AccountService::set_sign_in_user(const TestUser& user, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  sign_in_user_ = user;
  sign_in_generation_ = generation;
}

std::vector<AccountService::Authorization> AccountService::authorizations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authorizations_;
}

std::vector<std::string> AccountService::redeemed_credentials() const {
  std::lock_guard<std::mutex> lock(mu_);
  return redeemed_;
}

// The PKCE S256 transform: the base64url text of the verifier's SHA-256 digest. Its 32 bytes make
// 43 characters without padding, which is the length authorize() demands of a challenge.
std::string AccountService::s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Called with mu_ held.
ScriptedReply AccountService::authorize(const RecordedRequest& r) {
  std::map<std::string, std::string> query;
  // emplace keeps the first value of a repeated name, so a second "state" in the query is ignored.
  for (auto& [name, value] : account::decode_form_pairs(r.query)) query.emplace(name, value);
  auto get = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string redirect = get("redirectUri");
  const bool loopback_redirect = redirect.rfind("http://127.0.0.1:", 0) == 0 && redirect.size() > 31 &&
                                 redirect.compare(redirect.size() - 14, 14, "/auth/callback") == 0;
  const bool ok = get("client") == "sorvane-desktop" && get("platform") == "macos" &&
                  (get("provider") == "google" || get("provider") == "apple") && !get("deviceId").empty() &&
                  get("state").size() == 43 && get("codeChallenge").size() == 43 &&
                  get("codeChallengeMethod") == "S256" && loopback_redirect;
  if (!ok) return ScriptedReply::text(400, "text/html; charset=utf-8", "<p>That sign-in request is not valid.</p>");
  Authorization a;
  a.code = random_base64url(24);
  a.provider = get("provider");
  a.device_id = get("deviceId");
  a.state = get("state");
  a.challenge = get("codeChallenge");
  a.redirect_uri = redirect;
  authorizations_.push_back(a);
  auto reply = ScriptedReply::text(302, "text/html; charset=utf-8", "<p>Back to the program...</p>");
  reply.headers.push_back({"Location", redirect + "?code=" + a.code + "&state=" + a.state});
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

// Takes mu_ in short stretches, because issue_credential() in the middle locks it too; the caller
// must have released it. Every refusal is the same 400 invalid_grant, so the reply does not tell
// an unknown code from a used one or a failed proof.
ScriptedReply AccountService::redeem(const RecordedRequest& r) {
  const auto refused = ScriptedReply::json(400, {{"error", "invalid_grant"}});
  auto body = common::strict_json::parse(r.body);
  if (!body || !body->is_object()) return refused;
  auto text = [&](const char* key) {
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  nlohmann::json members;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(authorizations_.begin(), authorizations_.end(),
                           [&](const Authorization& a) { return a.code == text("code"); });
    if (it == authorizations_.end() || it->redeemed || text("code").empty()) return refused;
    const bool proven = s256(text("codeVerifier")) == it->challenge && text("state") == it->state &&
                        text("redirectUri") == it->redirect_uri && text("deviceId") == it->device_id &&
                        text("client") == "sorvane-desktop" && text("platform") == "macos";
    if (!proven) return refused;
    // Set under the same lock as the test above, so of two simultaneous requests with one code
    // only one gets a credential. A failed proof returns before this point and leaves the code
    // usable.
    it->redeemed = true;
    members = session_members(sign_in_user_, sign_in_generation_);
  }
  const std::string credential = issue_credential(members);
  {
    std::lock_guard<std::mutex> lock(mu_);
    redeemed_.push_back(credential);
  }
  return ScriptedReply::json(200, {{"version", 1}, {"credential", credential}, {"session", members}});
}

// Called with mu_ held.
ScriptedReply AccountService::account_operation(const RecordedRequest& r, const nlohmann::json& members) {
  const std::string operation = r.path.substr(std::string_view("/api/account/").size());
  if (operation == "get_account_state") {
    const auto& user = members["user"];
    return ScriptedReply::json(
        200, {{"profile",
               {{"display_name", user.value("displayName", nlohmann::json())},
                {"email", user.value("email", nlohmann::json())},
                {"avatar_url", nullptr},
                {"is_developer", user.value("isDeveloper", false)}}},
              {"identity", {{"avatar_url", nullptr}}},
              {"shared_settings", nlohmann::json::object()},
              {"shared_data", nlohmann::json::object()}});
  }
  if (operation == "sync_settings") {
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    // A patch is recorded for every call, as null when the body is not an object or has no
    // "patch", so the list keeps one entry per request in arrival order.
    shared_patches_.push_back(body.is_object() ? body.value("patch", nlohmann::json()) : nlohmann::json());
    return ScriptedReply::json(200, nlohmann::json::object());
  }
  if (operation == "sync_account_data") return sync_account_data(r, members["user"]["id"].get<std::string>());
  if (operation == "sync_meetings") {
    auto [status, reply] = meeting_sync_.handle(members["user"]["id"].get<std::string>(),
                                                nlohmann::json::parse(r.body, nullptr, false));
    return ScriptedReply::json(status, reply);
  }
  if (operation == "record_usage_event") return ScriptedReply::json(200, {{"accepted", true}});
  if (operation == "get_usage_analytics") return usage_analytics(r);
  if (operation == "generate_note_title") return note_title(r);
  if (operation == "share_meeting") return share_meeting(r);
  return ScriptedReply::json(404, {{"error", "not_found"}});
}

// Called with mu_ held.
ScriptedReply AccountService::share_meeting(const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("to") || !body["to"].is_string() || !body.contains("meeting") ||
      !body["meeting"].is_object()) {
    return ScriptedReply::json(400, {{"error", "invalid_request"}});
  }
  // An address starting with "bounce@" lets a test provoke a refused recipient. Such a share is
  // neither recorded nor told to the listener.
  if (body["to"].get<std::string>().rfind("bounce@", 0) == 0) {
    return ScriptedReply::json(400, {{"error", "invalid_recipient"}});
  }
  shared_meetings_.push_back(body);
  // Runs with mu_ held, after the meeting is stored. The listener must not call shared_meetings()
  // or another locking method of this service, or the request never finishes.
  if (share_listener_) share_listener_(body);
  return ScriptedReply::json(200, nlohmann::json::object());
}

std::vector<nlohmann::json> AccountService::shared_meetings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shared_meetings_;
}

void AccountService::set_share_listener(std::function<void(const nlohmann::json&)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  share_listener_ = std::move(listener);
}

// Builds notes that depend only on the request, so a test can predict them. The first speaker's id
// in braces stands for the person: speakers [{"id":"s2"}] gives "{s2} opened the meeting [0].",
// and "s1" is used when there is no usable first speaker.
nlohmann::json AccountService::meeting_notes_reply(const nlohmann::json& request) {
  const auto speakers = request.value("speakers", nlohmann::json::array());
  const std::string first = speakers.is_array() && !speakers.empty() && speakers[0].is_object()
                                ? speakers[0].value("id", std::string("s1"))
                                : std::string("s1");
  const std::string token = "{" + first + "}";
  return {{"title", "Notes on " + request.value("title", std::string())},
          {"overview", token + " opened the meeting [0]."},
          {"highlights", nlohmann::json::array({{{"text", "The meeting began [0]."}, {"refs", {0}}}})},
          {"decisions", nlohmann::json::array()},
          {"actionItems", nlohmann::json::array({{{"task", "Send the notes [0]"},
                                                  {"owner", token},
                                                  {"due", "Friday"},
                                                  {"refs", {0}},
                                                  {"done", false}}})},
          {"topics", nlohmann::json::array()},
          {"openQuestions", nlohmann::json::array()},
          {"speakerGuesses", nlohmann::json::array()},
          {"namesHeard", nlohmann::json::array()}};
}

ScriptedReply AccountService::meeting_ai(const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object()) return ScriptedReply::json(400, {{"error", {{"message", "That request is not valid."}}}});
  if (r.path == "/v1/meetings/summarize") return ScriptedReply::json(200, meeting_notes_reply(body));
  return ScriptedReply::json(
      200, {{"answer", "You asked: " + body.value("question", std::string()) + "\n- It began here [0]"}});
}

namespace {

// Milliseconds since the epoch of an ISO 8601 UTC text ("YYYY-MM-DDTHH:MM:SS(.sss)Z").
std::optional<int64_t> iso_ms(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  const std::string text = value.get<std::string>();
  // Six fields are enough because the fraction is optional and ms then stays 0.
  // "2026-01-01T00:00:01Z" gives 1767225601000, and with ".500" before the Z it gives
  // 1767225601500.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3u", &y, &mo, &d, &h, &mi, &s, &ms) < 6) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  const auto day = std::chrono::sys_days(ymd).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(day).count() +
         ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + ms;
}

}  // namespace

// Merges the client's changes into the records of one user and kind, then returns the full list,
// so a request with no changes is a plain read. Runs with mu_ held by handle(). The kind is
// checked before account_data_ is indexed, since indexing creates the entry.
ScriptedReply AccountService::sync_account_data(const RecordedRequest& r, const std::string& user_id) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  const auto invalid = ScriptedReply::json(400, {{"error", "invalid_request"}});
  if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string()) return invalid;
  const std::string kind = body["kind"].get<std::string>();
  if (kind != "dictionary" && kind != "snippets" && kind != "notes") return invalid;
  const auto changes = body.value("changes", nlohmann::json::array());
  if (!changes.is_array()) return invalid;
  auto& records = account_data_[user_id][kind];
  for (const auto& change : changes) {
    if (!change.is_object() || !change.contains("id") || !change["id"].is_string()) return invalid;
    auto it = std::find_if(records.begin(), records.end(), [&](const nlohmann::json& record) { return record["id"] == change["id"]; });
    if (it == records.end()) {
      records.push_back(change);
      if (kind == "dictionary") records.back()["created_at"] = change.value("client_updated_at", nlohmann::json());
      continue;
    }
    const auto theirs = iso_ms(change.value("client_updated_at", nlohmann::json()));
    const auto ours = iso_ms(it->value("client_updated_at", nlohmann::json()));
    // The newer client_updated_at wins and a tie keeps the stored record. A change without a
    // readable time never replaces anything, while a stored record without one gives way to any
    // readable time. update() overwrites only the members the change carries; the others remain.
    if (theirs && (!ours || *theirs > *ours)) it->update(change);
  }
  return ScriptedReply::json(200, {{"records", records}});
}

// Replaces the whole list. Each record needs an "id", because sync_account_data() reads that
// member of the stored records without checking that it exists.
void AccountService::set_account_data(const std::string& user_id, const std::string& kind, std::vector<nlohmann::json> records) {
  std::lock_guard<std::mutex> lock(mu_);
  account_data_[user_id][kind] = std::move(records);
}

std::vector<nlohmann::json> AccountService::account_data(const std::string& user_id, const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto user = account_data_.find(user_id);
  if (user == account_data_.end()) return {};
  auto it = user->second.find(kind);
  return it == user->second.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::vector<nlohmann::json> AccountService::shared_settings_patches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shared_patches_;
}

namespace {

using std::chrono::days;
using std::chrono::sys_days;

std::string date_text(sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// Reads only the leading date and ignores what follows, which is why nearest_midnight() can pass
// in a whole timestamp. Impossible dates such as 2026-02-30 are rejected by ok().
std::optional<sys_days> parse_date(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

// "YYYY-MM-DDTHH:MM:SS(.sss)Z" to the nearest UTC midnight.
std::optional<sys_days> nearest_midnight(const std::string& iso) {
  auto day = parse_date(iso);
  int hh = 0, mm = 0;
  if (!day || iso.size() < 16 || std::sscanf(iso.c_str() + 11, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
  // Local midnight, written in UTC, is thereby brought back to its own date for offsets under
  // twelve hours. Midnight of 2 January is 2026-01-01T23:00Z at UTC+1 and 2026-01-02T05:00Z at
  // UTC-5, and both give 2 January. Exactly 12:00 goes to the next day.
  return hh * 60 + mm >= 12 * 60 ? *day + days(1) : *day;
}

}  // namespace

std::string utc_date(int offset) {
  return date_text(std::chrono::floor<days>(std::chrono::system_clock::now()) + days(offset));
}

// Counts calendar days, so "2026-02-28" and 1 give "2026-03-01"; a negative offset goes back. An
// unreadable date counts from 1970-01-01.
std::string date_after(const std::string& date, int offset) {
  return date_text(parse_date(date).value_or(sys_days{}) + days(offset));
}

// Makes repeatable figures, oldest day first and ending at last_date, with no randomness or clock.
// The result can be shorter than count, because days whose index n is 4, 13, 22 and so on are left
// out: a count of 10 gives 9 rows.
std::vector<nlohmann::json> usage_analytics_days(int count, int apps, const std::string& last_date) {
  static const char* const names[] = {"Slack", "Google Chrome", "Mail", "Notion", "ChatGPT", "Messages", "Microsoft Word",
                                      "Linear", "Figma", "Discord", "Cursor", "Obsidian", "Zoom", "Gmail", "Safari"};
  const auto last = parse_date(last_date).value_or(sys_days{});
  std::vector<nlohmann::json> out;
  for (int i = count - 1; i >= 0; --i) {
    const int n = count - 1 - i;
    if (n % 9 == 4) continue;  // a quiet day now and then
    nlohmann::json app_rows = nlohmann::json::array();
    int words = 0;
    for (int a = 0; a < apps; ++a) {
      // Integer arithmetic that varies by day and app and shrinks for later apps. On day n = 0
      // with three apps the words are 15, 47 and 13, together 75. The mobile share is w / 8
      // rounded down and the desktop share is the rest, so the two always add up to w.
      const int w = ((n * 37 + a * 53) % 90 + 10) * (apps - a) / apps + 5;
      words += w;
      const std::string name =
          a < int(std::size(names)) ? names[a] : std::string("App ") + std::to_string(a + 1);
      app_rows.push_back({{"app", name}, {"words", w}, {"durationMs", w * 400}, {"sessions", 1 + a % 3},
                          {"desktopWords", w - w / 8}, {"mobileWords", w / 8}, {"desktopSessions", 1}});
    }
    nlohmann::json hours = nlohmann::json::array();
    // Only the hours 8 to 20 get words, each a share between 1/40 and 5/40 of the day's total,
    // rounded down. 75 words on day 0 give 3 at hour 8 and 7 at hour 9; the hours need not add up
    // to the total.
    for (int h = 0; h < 24; ++h) hours.push_back(h >= 8 && h <= 20 ? words * ((h * 7 + n) % 5 + 1) / 40 : 0);
    out.push_back({{"localDate", date_text(last - days(i))}, {"words", words}, {"durationMs", words * 400},
                   {"sessions", apps}, {"apps", app_rows}, {"hours", hours},
                   {"translations", n % 3 == 0 ? nlohmann::json{{"es", 2}, {"fr", 1}} : nlohmann::json::object()}});
  }
  return out;
}

// A null reading, like none at all, makes the weather route answer 404.
void AccountService::set_weather(nlohmann::json reading) {
  std::lock_guard<std::mutex> lock(mu_);
  weather_ = std::move(reading);
}

void AccountService::set_usage_analytics(std::vector<nlohmann::json> days_list) {
  std::lock_guard<std::mutex> lock(mu_);
  analytics_ = std::move(days_list);
}

// Called with mu_ held.
ScriptedReply AccountService::note_title(const RecordedRequest& r) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  // The checks rely on their order: categories is indexed only once it is known to be an array,
  // since indexing a const object by a missing key is not allowed.
  const bool shaped = body.is_object() && body.value("body", nlohmann::json()).is_string() &&
                      body.value("categories", nlohmann::json()).is_array() &&
                      std::all_of(body["categories"].begin(), body["categories"].end(),
                                  [](const nlohmann::json& c) { return c.is_string(); });
  if (!shaped) return ScriptedReply::json(400, {{"error", "invalid_request"}});
  std::string words;
  int taken = 0;
  std::string word;
  // The added space ends the last word, which the loop stores only on meeting white space.
  const std::string text = body["body"].get<std::string>() + " ";
  for (char c : text) {
    if (c == '#' || c == '*' || c == '_') continue;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      word += c;
      continue;
    }
    // Lone dashes, as in list items, do not count as words, and after three words the rest is
    // dropped. "# Plan\n- buy **milk** today" gives the title "Notes on Plan buy milk".
    if (word.empty() || word == "-" || taken == 3) {
      word.clear();
      continue;
    }
    words += (taken++ ? " " : "") + word;
    word.clear();
  }
  const auto& categories = body["categories"];
  return ScriptedReply::json(200, {{"title", "Notes on " + words},
                                   {"category", categories.empty() ? std::string("Ideas") : categories[0].get<std::string>()}});
}

// Reads analytics_, so it needs mu_ held, as handle() does on this road. The bounds and time zone
// are echoed exactly as sent; the rounded dates serve only to choose the days.
ScriptedReply AccountService::usage_analytics(const RecordedRequest& r) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.value("start_inclusive", nlohmann::json()).is_string() ||
      !body.value("end_exclusive", nlohmann::json()).is_string() || !body.value("time_zone", nlohmann::json()).is_string()) {
    return ScriptedReply::json(400, {{"error", "invalid_request"}});
  }
  const auto start = nearest_midnight(body["start_inclusive"].get<std::string>());
  const auto end = nearest_midnight(body["end_exclusive"].get<std::string>());
  if (!start || !end) return ScriptedReply::json(400, {{"error", "invalid_request"}});
  nlohmann::json days_out = nlohmann::json::array();
  for (const auto& day : analytics_) {
    const auto date = parse_date(day.value("localDate", std::string()));
    // The range is half open. From 2026-01-01T05:00Z to 2026-01-03T05:00Z the days 1 and 2 January
    // are returned and the 3rd is not. A stored day without a readable localDate is skipped.
    if (date && *date >= *start && *date < *end) days_out.push_back(day);
  }
  return ScriptedReply::json(200, {{"startInclusive", body["start_inclusive"]},
                                   {"endExclusive", body["end_exclusive"]},
                                   {"timeZone", body["time_zone"]},
                                   {"days", days_out}});
}

}  // namespace testkit
