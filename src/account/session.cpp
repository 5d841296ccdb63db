/*
 * Reads account sessions from JSON, writes them back, and checks credentials and sessions against
 * their format rules. The readers ask one ObjectReader for every member and test it once at the
 * end, so a record is handed out only when all its members were read. They check shape only;
 * validate_session() is a separate step, run on a finished Session, for the user id and the order
 * of the times.
 */
#include "account/session.h"

#include <nlohmann/json.hpp>

#include "account/codes.h"
#include "common/encoding.h"
#include "common/strict_json.h"

namespace account {
namespace {

using common::strict_json::ObjectReader;

common::Error invalid(const std::string& why) { return common::Error(codes::INVALID_AUTH_RESPONSE, why); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty text passes, so the caller has to fix the length first, as is_uuid() does with its case
// 32.
bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// 8-4-4-4-12 hex digits.
bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The dashes follow from the group lengths: 8 digits put the first at index 8, then 8+1+4 =
    // 13, 18 and 23, leaving 12 digits up to index 35.
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// The members of a Session at the level of `r` (a SessionReply keeps them
// beside "version").
Session read_session_members(ObjectReader& r) {
  Session s;
  const nlohmann::json* user = r.member("user");
  if (user == nullptr) {
    r.fail("member \"user\" is missing");
  } else {
    auto u = read_user(*user);
    if (u) {
      s.user = std::move(*u);
    } else {
      // The nested reader's failure is copied to the outer one, so the caller's single ok() test
      // covers the user too. The Session returned from here is then incomplete and must be
      // dropped.
      r.fail(u.error().message);
    }
  }
  s.generation = r.required<uint64_t>("generation");
  s.created_at = r.required<uint64_t>("createdAt");
  s.last_active_at = r.required<uint64_t>("lastActiveAt");
  s.idle_expires_at = r.required<uint64_t>("idleExpiresAt");
  s.absolute_expires_at = r.required<uint64_t>("absoluteExpiresAt");
  return s;
}

}  // namespace

common::Result<User> read_user(const nlohmann::json& value) {
  ObjectReader r(value, "user");
  User u;
  u.id = r.required<std::string>("id");
  u.display_name = r.optional<std::string>("displayName");
  u.email = r.optional<std::string>("email");
  u.created_at = r.optional<std::string>("created_at");
  if (!r.ok()) return invalid(r.error().message);
  return u;
}

common::Result<Session> read_session(const nlohmann::json& value) {
  ObjectReader r(value, "session");
  Session s = read_session_members(r);
  if (!r.ok()) return invalid(r.error().message);
  return s;
}

common::Result<SessionReply> read_session_reply(const nlohmann::json& value) {
  ObjectReader r(value, "session reply");
  SessionReply reply;
  reply.version = r.required<uint8_t>("version");
  reply.session = read_session_members(r);
  if (!r.ok()) return invalid(r.error().message);
  return reply;
}

common::Result<SessionReply> read_session_reply(std::string_view bytes) {
  auto value = common::strict_json::parse(bytes);
  if (!value) return invalid(value.error().message);
  return read_session_reply(*value);
}

nlohmann::ordered_json user_to_json(const User& user) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = user.id;
  // An absent name or email is written as null, so both keys are present in the output, whereas
  // "created_at" is left out when absent.
  out["displayName"] = user.display_name ? nlohmann::ordered_json(*user.display_name) : nlohmann::ordered_json(nullptr);
  out["email"] = user.email ? nlohmann::ordered_json(*user.email) : nlohmann::ordered_json(nullptr);
  if (user.created_at) out["created_at"] = *user.created_at;
  return out;
}

nlohmann::ordered_json session_to_json(const Session& session) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["user"] = user_to_json(session.user);
  out["generation"] = session.generation;
  out["createdAt"] = session.created_at;
  out["lastActiveAt"] = session.last_active_at;
  out["idleExpiresAt"] = session.idle_expires_at;
  out["absoluteExpiresAt"] = session.absolute_expires_at;
  return out;
}

namespace native_auth {

// Checks the form only, tag.id.secret with exactly two dots; it says nothing about whether the
// service accepts the credential. Splitting comes first, so each part below is known to contain no
// dot.
bool valid_credential(std::string_view credential) {
  const size_t first = credential.find('.');
  if (first == std::string_view::npos) return false;
  const size_t second = credential.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  if (credential.find('.', second + 1) != std::string_view::npos) return false;  // a fourth part

  const std::string_view tag = credential.substr(0, first);
  const std::string_view id = credential.substr(first + 1, second - first - 1);
  const std::string_view secret = credential.substr(second + 1);

  if (tag != CREDENTIAL_TAG) return false;
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '_') return false;
  }
  // 43 characters carry 258 bits: 32 bytes and two spare bits, which a
  // canonical encoding leaves zero.
  if (secret.size() != 43) return false;
  for (char c : secret) {
    if (common::base64url_value(c) < 0) return false;
  }
  // Only a last character whose value is a multiple of four passes: "A" (0) and "E" (4) do, "B"
  // (1) does not. Otherwise four different texts could stand for the same 32 bytes.
  return (common::base64url_value(secret.back()) & 0x3) == 0;
}

bool is_uuid(std::string_view text) {
  // The length selects the form: 32 bare digits, 36 with dashes, 38 = 36 plus two braces, 45 = 36
  // after the nine characters of "urn:uuid:". It also keeps front(), back() and substr() within
  // range. Digits may be in either case, the prefix only in lower case.
  switch (text.size()) {
    case 32: return all_hex(text);
    case 36: return is_hyphenated(text);
    case 38: return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
    case 45: return text.substr(0, 9) == "urn:uuid:" && is_hyphenated(text.substr(9));
    default: return false;
  }
}

// Compares the session's times with each other and not with the current time, so an expired
// session can pass. Equal times are accepted: created and last active both at 1000 is valid, but
// created at 1001 and last active at 1000 is not.
common::Status validate_session(const Session& session) {
  if (!is_uuid(session.user.id)) return invalid("the session's user id is not a UUID");
  if (session.created_at > session.last_active_at) return invalid("the session was active before it was created");
  if (session.idle_expires_at > session.absolute_expires_at) {
    return invalid("the session's idle expiry is later than its absolute expiry");
  }
  return common::ok_status();
}

}  // namespace native_auth
}  // namespace account
