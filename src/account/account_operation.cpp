/*
 * Sends listed account operations and the account summary query to the account service, and turns
 * the replies into a JSON value or an account code. Both calls note the sign-in generation first,
 * copy the stored credential under the storage lock, and use the network only after the locks are
 * released. Once a reply has been read they test the generation again, so an answer to an earlier
 * sign-in is dropped. Where both locks are needed, storage comes before control.
 */
#include "account/account_operation.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/codes.h"
#include "account/native_auth.h"
#include "account/url_form.h"
#include "common/strict_json.h"

namespace account::native_auth {
namespace {

common::Error coded(const char* code) { return common::Error::code_only(code); }
common::Error coded(std::string_view code) { return common::Error::code_only(std::string(code)); }

bool is_2xx(uint16_t status) { return status >= 200 && status <= 299; }

struct Summary {
  uint8_t version = 0;
  User user;
};

// Parses the summary body for json_reply; each failure gives the same code. A version other than 1
// passes here and is refused by get_summary.
common::Result<Summary> read_summary(std::string_view bytes) {
  auto value = common::strict_json::parse(bytes);
  if (!value) return coded(codes::INVALID_AUTH_RESPONSE);
  common::strict_json::ObjectReader r(*value, "account summary");
  Summary s;
  s.version = r.required<uint8_t>("version");
  if (const nlohmann::json* user = r.member("user")) {
    auto u = read_user(*user);
    if (!u) return coded(codes::INVALID_AUTH_RESPONSE);
    s.user = std::move(*u);
  } else {
    r.fail("\"user\" is missing");
  }
  // The reader notes a missing or mistyped member instead of returning at once, so s may be used
  // only after this test.
  if (!r.ok()) return coded(codes::INVALID_AUTH_RESPONSE);
  return s;
}

}  // namespace

bool allowed_operation(std::string_view name) {
  // The name is joined to the request path without escaping, so this list also bounds which paths
  // can be called.
  static constexpr std::string_view ALLOWED[] = {
      "sync_settings",       "sync_account_data", "get_account_state", "get_usage_dashboard", "get_usage_analytics",
      "generate_note_title", "share_meeting",     "sync_meetings",     "record_usage_event"};
  return std::find(std::begin(ALLOWED), std::end(ALLOWED), name) != std::end(ALLOWED);
}

common::Result<nlohmann::json> operation_reply(std::string_view operation, uint16_t status,
                                               const nlohmann::json& value) {
  if (is_2xx(status)) return value;
  if (operation == "record_usage_event" && value.is_object()) {
    auto accepted = value.find("accepted");
    // The type tests come first because get<bool> and get_ref throw on another JSON type. An
    // "accepted" that is true or not a boolean falls through to the general rules at the end.
    if (accepted != value.end() && accepted->is_boolean() && !accepted->get<bool>()) {
      auto reason = value.find("reason");
      if (status == 400 && reason != value.end() && reason->is_string() &&
          reason->get_ref<const std::string&>() == "invalid_usage_event") {
        // Built anew, so further members of the service's reply do not reach the caller.
        return nlohmann::json{{"accepted", false}, {"reason", "invalid_usage_event"}};
      }
      if (status == 401) return coded(codes::REAUTH_REQUIRED);
      return coded(public_code(value));
    }
  }
  if (status == 401) return coded(codes::REAUTH_REQUIRED);
  return coded(public_code(value));
}

common::Result<nlohmann::json> account_operation(NativeAuthState& state, std::string_view operation,
                                                 const nlohmann::json& body,
                                                 const std::optional<std::string>& expected_user,
                                                 const ServiceSettings& settings) {
  if (!allowed_operation(operation) || !body.is_object()) return coded(codes::INVALID_REQUEST);
  std::string text;
  try {
    text = body.dump();  // compact; members in ascending order of their names
  } catch (...) {
    return coded(codes::INVALID_REQUEST);  // a string that is not UTF-8
  }
  // Measures the very text that is sent: 2,097,152 bytes pass, 2,097,153 do not. Up to here no
  // lock has been taken and no credential read.
  if (text.size() > OPERATION_BODY_LIMIT_BYTES) return coded(codes::REQUEST_TOO_LARGE);

  // Read before the session and the credential, so a sign-in change at a later moment shows as a
  // different number in the checks that follow.
  const uint64_t generation = state.auth_generation.load();
  Session held;
  std::string credential;
  {
    std::lock_guard<std::mutex> storage(state.storage_lock);
    if (auto st = state.current(generation); !st) return st.take_error();
    {
      // Held just long enough to copy the session, so the control lock is free again during the
      // credential read.
      std::lock_guard<std::mutex> control(state.control_lock);
      // The program must know the session before it acts for it; a stored
      // credential alone is not enough.
      if (!state.control.session) return coded(codes::REAUTH_REQUIRED);
      held = *state.control.session;
    }
    // Compared before storage is read, so a call meant for another user never touches the
    // credential.
    if (expected_user && *expected_user != held.user.id) return coded(codes::LOGIN_CANCELLED);
    auto stored = state.storage_read();
    if (!stored) return stored.take_error();
    if (!*stored) return coded(codes::REAUTH_REQUIRED);
    if (!valid_credential(**stored)) return coded(codes::INVALID_STORED_CREDENTIAL);
    // The generation may move while storage is being read; without this second check a credential
    // could be sent for a sign-in that is already over.
    if (auto st = state.current(generation); !st) return st.take_error();
    credential = std::move(**stored);
  }

  auto client = http(settings, state.clock);
  if (!client) return client.take_error();
  const std::string path = "/api/account/" + std::string(operation);
  auto request = client->request("POST", path);
  ServiceClient::bearer(request, credential);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(text);
  auto reply = bounded_reply(*client, request, "account/" + std::string(operation), OPERATION_REPLY_LIMIT_BYTES);
  // A request that fails in transport returns its own error here, before the sign-in is compared.
  if (!reply) return reply.take_error();

  std::lock_guard<std::mutex> control(state.control_lock);
  const auto& now_held = state.control.session;
  // The sign-in generation and the user must be unchanged, but the session itself may have been
  // renewed: sent with session generation 4, a held 4 or 5 passes and 3 is refused. The control
  // lock stays held until the reply is mapped.
  if (state.auth_generation.load() != generation || !now_held || now_held->user.id != held.user.id ||
      now_held->generation < held.generation) {
    return coded(codes::LOGIN_CANCELLED);
  }
  return operation_reply(operation, reply->status, reply->value);
}

bool valid_time_zone(std::string_view time_zone) {
  if (time_zone.empty() || time_zone.size() > 64) return false;
  // Plain byte ranges, so the locale plays no part and non-ASCII letters fail: "Europe/Berlin"
  // passes, "Europe/Zürich" and "UTC 1" do not.
  return std::all_of(time_zone.begin(), time_zone.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-' || c == '/';
  });
}

common::Result<nlohmann::ordered_json> get_summary(NativeAuthState& state, std::string_view time_zone,
                                                   const ServiceSettings& settings) {
  if (!valid_time_zone(time_zone)) return coded(codes::INVALID_TIME_ZONE);
  const uint64_t generation = state.auth_generation.load();
  std::string credential;
  {
    std::lock_guard<std::mutex> storage(state.storage_lock);
    auto stored = state.storage_read();
    if (!stored) return stored.take_error();
    if (!*stored) return coded(codes::REAUTH_REQUIRED);
    // Checked after the read, so the credential taken belongs to the generation noted above.
    if (auto st = state.current(generation); !st) return st.take_error();
    credential = std::move(**stored);
  }
  auto client = http(settings, state.clock);
  if (!client) return client.take_error();
  // The zone may hold "+", as in "Etc/GMT+1", which a form-decoded query would turn into a space
  // if it were sent as it stands.
  auto request = client->request("GET", "/api/account?timeZone=" + form_encode(time_zone));
  ServiceClient::bearer(request, credential);
  const auto start = client->stopwatch();
  auto summary = json_reply(*client, request, SUMMARY_REPLY_LIMIT_BYTES, read_summary);
  if (!summary) return trace_typed_failure("summary", start, summary.error());
  trace_typed_success("summary", start);
  if (auto st = state.current(generation); !st) return st.take_error();
  if (summary->version != 1) return coded(codes::INVALID_AUTH_RESPONSE);
  // The ordered type keeps insertion order, so these assignments fix the order of the members.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = summary->version;
  out["user"] = user_to_json(summary->user);
  return out;
}

}  // namespace account::native_auth
