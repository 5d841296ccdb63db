// The account records the service returns (User, Session, SessionReply), their
// JSON readers and writers, and the form checks on credentials, ids and
// sessions.
//
//   auto reply = account::read_session_reply(body_bytes);       // strict JSON rules
//   if (!reply) return reply.error();                            // "invalid_auth_response"
//   if (auto st = account::native_auth::validate_session(reply->session); !st) ...
//   nlohmann::ordered_json out = account::session_to_json(reply->session);
//
// Reading follows common/strict_json.h: unknown members are ignored, a member
// given twice fails, numbers must be non-negative integers that fit their type.
// Every reading failure is the code "invalid_auth_response" (the message says
// what was wrong, for logs). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace account {

struct User {
  std::string id;                          // a UUID in any standard text form, as the service wrote it
  std::optional<std::string> display_name;  // "displayName"
  std::optional<std::string> email;         // "email"
  std::optional<std::string> created_at;    // "created_at"
};

// The four instants are in the service's own time unit; the program never
// compares them with its clock, only with each other (validate_session).
struct Session {
  User user;
  uint64_t generation = 0;  // the service's session generation; a lower one than held is stale
  uint64_t created_at = 0;           // "createdAt"
  uint64_t last_active_at = 0;       // "lastActiveAt"
  uint64_t idle_expires_at = 0;      // "idleExpiresAt"
  uint64_t absolute_expires_at = 0;  // "absoluteExpiresAt"
};

// The reply of "/api/session" and "/api/session/refresh": "version" beside the
// session's own members (the session is not nested).
struct SessionReply {
  uint8_t version = 0;
  Session session;
};

common::Result<User> read_user(const nlohmann::json& value);
common::Result<Session> read_session(const nlohmann::json& value);
// From reply bytes (parsed strictly) or from a value parsed strictly before.
common::Result<SessionReply> read_session_reply(std::string_view bytes);
common::Result<SessionReply> read_session_reply(const nlohmann::json& value);

// {"id", "displayName", "email", "created_at"} in this order; "displayName" and
// "email" are null when absent, "created_at" is left out when absent.
nlohmann::ordered_json user_to_json(const User& user);
// {"user", "generation", "createdAt", "lastActiveAt", "idleExpiresAt",
// "absoluteExpiresAt"} in this order, numbers as plain integers.
nlohmann::ordered_json session_to_json(const Session& session);

namespace native_auth {

// The fixed version tag that starts every credential the account service issues.
inline constexpr std::string_view CREDENTIAL_TAG = "nat1";

// The stored credential's form: "<tag>.<id>.<secret>", the id 1 to 32 ASCII
// letters, digits, "-" or "_", the secret exactly 43 characters of unpadded
// base64url that decode to 32 bytes (the 2 spare bits zero).
bool valid_credential(std::string_view credential);

// A UUID in any standard text form: hyphenated (36), 32 hex digits, braced
// hyphenated (38) or "urn:uuid:" hyphenated (45); hex digits in either case.
// No surrounding whitespace.
bool is_uuid(std::string_view text);

// The user id must be a UUID, "createdAt" not later than "lastActiveAt" and
// "idleExpiresAt" not later than "absoluteExpiresAt" (equal passes; the pairs
// are not compared with each other). Failure: "invalid_auth_response".
common::Status validate_session(const Session& session);

}  // namespace native_auth
}  // namespace account
