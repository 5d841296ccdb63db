/*
 * Checks the pure rules for account data, without a service or a keychain. Credentials and user
 * ids are tested as text forms, a session's instants by their order, and a reply by strict JSON
 * reading. The last test covers the opposite direction, writing a session and a user back as JSON.
 * Mostly they are tables of named rows, so a new edge case is one more row, and the name in the
 * failure message tells which one broke.
 */
#include "account/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using account::native_auth::is_uuid;
using account::native_auth::valid_credential;
using account::native_auth::validate_session;

const std::string SECRET = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 43 characters, 32 zero bytes

// Joins the parts without checking them, so rows can build malformed credentials as well.
std::string credential(const std::string& tag, const std::string& id, const std::string& secret) {
  return tag + "." + id + "." + secret;
}

TEST(CredentialFormTest, OnlyTagIdAndA32ByteSecretPass) {
  const std::string tag(account::native_auth::CREDENTIAL_TAG);
  std::string upper_tag = tag;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (auto& c : upper_tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* name;
    std::string text;
    bool valid;
  };
  // 43 base64url characters carry 43 × 6 = 258 bits, two more than 32 bytes need, so the last
  // character has two spare low bits that must be zero. "E" has the value 4 (binary 000100) and
  // passes; "B" has the value 1 (000001) and fails. Without that rule several texts would decode
  // to the same secret. The id takes 1 to 32 characters, and the tag is case-sensitive.
  const Row rows[] = {
      {"well formed", credential(tag, "cred_01-A", SECRET), true},
      {"secret with every alphabet class", credential(tag, "x", "abcXYZ019-_abcXYZ019-_abcXYZ019-_abcXYZ019A"), true},
      {"32-character id", credential(tag, std::string(32, 'a'), SECRET), true},
      {"33-character id", credential(tag, std::string(33, 'a'), SECRET), false},
      {"empty id", credential(tag, "", SECRET), false},
      {"id with +", credential(tag, "a+b", SECRET), false},
      {"id with a non-ASCII letter", credential(tag, "\xC3\xA9", SECRET), false},
      {"two parts", tag + "." + SECRET, false},
      {"four parts", credential(tag, "id", SECRET) + ".x", false},
      {"42-character secret", credential(tag, "id", SECRET.substr(1)), false},
      {"44-character secret", credential(tag, "id", SECRET + "A"), false},
      {"padded secret", credential(tag, "id", SECRET.substr(1) + "="), false},
      {"standard base64 + in the secret", credential(tag, "id", "+" + SECRET.substr(1)), false},
      {"non-zero spare bits in the last character", credential(tag, "id", SECRET.substr(0, 42) + "B"), false},
      {"last character with zero spare bits", credential(tag, "id", SECRET.substr(0, 42) + "E"), true},
      {"tag in other capitalisation", credential(upper_tag, "id", SECRET), false},
      {"another tag", credential("abc1", "id", SECRET), false},
      {"empty text", "", false},
  };
  for (const auto& r : rows) EXPECT_EQ(valid_credential(r.text), r.valid) << r.name << ": " << r.text;
}

TEST(UuidFormTest, StandardTextFormsPassInEitherCase) {
  struct Row {
    const char* name;
    std::string text;
    bool valid;
  };
  // Braces and the URN prefix are accepted only around the hyphenated form, whereas bare digits
  // may come without hyphens. Nothing is trimmed, so a single trailing line end or leading space
  // makes the text invalid.
  const Row rows[] = {
      {"hyphenated lower case", "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", true},
      {"hyphenated upper case", "6F1C2B9E-3D4A-4F5B-8C6D-7E8F9A0B1C2D", true},
      {"32 hex digits", "6f1c2b9e3d4a4f5b8c6d7e8f9a0b1c2d", true},
      {"braced", "{6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d}", true},
      {"URN", "urn:uuid:6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", true},
      {"trailing line end", "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d\n", false},
      {"leading space", " 6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", false},
      {"hyphen misplaced", "6f1c2b9e3-d4a-4f5b-8c6d-7e8f9a0b1c2d", false},
      {"non-hex digit", "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2g", false},
      {"braces without hyphens", "{6f1c2b9e3d4a4f5b8c6d7e8f9a0b1c2d}", false},
      {"unbalanced brace", "{6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d", false},
      {"URN without hyphens", "urn:uuid:6f1c2b9e3d4a4f5b8c6d7e8f9a0b1c2d", false},
      {"31 hex digits", "6f1c2b9e3d4a4f5b8c6d7e8f9a0b1c2", false},
      {"empty", "", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_uuid(r.text), r.valid) << r.name << ": " << r.text;
}

// Fills in a valid user id, so that the instants alone decide whether the session passes.
account::Session session_at(uint64_t created, uint64_t active, uint64_t idle, uint64_t absolute) {
  account::Session s;
  s.user.id = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
  s.created_at = created;
  s.last_active_at = active;
  s.idle_expires_at = idle;
  s.absolute_expires_at = absolute;
  return s;
}

TEST(SessionCheckTest, InstantsMustBeInOrderWithinEachPair) {
  struct Row {
    const char* name;
    account::Session session;
    bool valid;
  };
  // The instants are in order here, which leaves the user id as the one reason for refusal.
  auto bad_user = session_at(1, 2, 3, 4);
  bad_user.user.id = "user-42";
  // Two separate rules: created must not be after last active, and idle expiry must not be after
  // absolute expiry. Equal values pass. The pairs are independent, so 100, 200, 30, 40 is valid
  // although both expiries lie before the creation.
  const Row rows[] = {
      {"strictly ordered", session_at(10, 20, 30, 40), true},
      {"equal within both pairs", session_at(20, 20, 40, 40), true},
      {"active one before created", session_at(20, 19, 30, 40), false},
      {"idle expiry after absolute expiry", session_at(10, 20, 41, 40), false},
      {"pairs not compared with each other", session_at(100, 200, 30, 40), true},
      {"user id not a UUID", bad_user, false},
  };
  for (const auto& r : rows) {
    auto st = validate_session(r.session);
    EXPECT_EQ(st.ok(), r.valid) << r.name;
    if (!st.ok()) {
      EXPECT_EQ(st.error().code, "invalid_auth_response") << r.name;
    }
  }
}

TEST(SessionRecordTest, ReplyReadingFollowsTheStrictRules) {
  const std::string user = R"("user":{"id":"6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d"})";
  const std::string times = R"("createdAt":1,"lastActiveAt":2,"idleExpiresAt":3,"absoluteExpiresAt":4)";
  // Builds the reply as text because some rows need what a JSON value cannot hold, such as a
  // repeated member. The arguments are inserted raw: "7" becomes a number and "\"7\"" a string.
  // Text passed in `more` must start with its own comma.
  auto reply = [&](const std::string& version, const std::string& generation, const std::string& more = "") {
    return "{\"version\":" + version + "," + user + ",\"generation\":" + generation + "," + times + more + "}";
  };
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value a uint64_t generation can hold, and must
  // survive without rounding. 256 is one more than eight unsigned bits can hold, and must be
  // refused instead of wrapping to 0. Unknown members are ignored, but a known one given twice is
  // an error, since neither value could be preferred.
  const Row rows[] = {
      {"valid", reply("1", "7"), true},
      {"unknown members ignored", reply("1", "7", R"(,"plan":"pro","user2":{})"), true},
      {"member given twice", reply("1", "7", R"(,"generation":8)"), false},
      {"generation -1", reply("1", "-1"), false},
      {"generation 1.5", reply("1", "1.5"), false},
      {"generation as text", reply("1", "\"7\""), false},
      {"largest generation", reply("1", "18446744073709551615"), true},
      {"version 256 does not fit", reply("256", "7"), false},
      {"version missing", "{" + user + ",\"generation\":7," + times + "}", false},
      {"display name of the wrong type",
       R"({"version":1,"user":{"id":"6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d","displayName":5},"generation":7,)" + times +
           "}",
       false},
      {"user member given twice",
       R"({"version":1,"user":{"id":"a","id":"b"},"generation":7,)" + times + "}", false},
      {"not an object", "[1]", false},
  };
  for (const auto& r : rows) {
    auto got = account::read_session_reply(std::string_view(r.text));
    EXPECT_EQ(got.ok(), r.accepted) << r.name;
    if (!got.ok()) {
      EXPECT_EQ(got.error().code, "invalid_auth_response") << r.name;
    }
  }
  auto ok = account::read_session_reply(std::string_view(reply("1", "7")));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->version, 1);
  EXPECT_EQ(ok->session.generation, 7u);
  EXPECT_EQ(ok->session.absolute_expires_at, 4u);
  // The reply has no displayName, and its absence is read as an empty optional, not as an error or
  // an empty string.
  EXPECT_EQ(ok->session.user.display_name, std::nullopt);
}

TEST(SessionRecordTest, WritesMembersInTheirFixedOrder) {
  account::Session s = session_at(1, 2, 3, 4);
  s.generation = 9;
  // A missing display name or email is written as null, while a missing user created_at is left
  // out altogether; the second expectation shows it appear once it is set.
  EXPECT_EQ(account::session_to_json(s).dump(),
            R"({"user":{"id":"6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d","displayName":null,"email":null},)"
            R"("generation":9,"createdAt":1,"lastActiveAt":2,"idleExpiresAt":3,"absoluteExpiresAt":4})");
  s.user.display_name = "Ada";
  s.user.email = "ada@example.com";
  s.user.created_at = "2026-01-01T00:00:00Z";
  EXPECT_EQ(account::user_to_json(s.user).dump(),
            R"({"id":"6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d","displayName":"Ada","email":"ada@example.com",)"
            R"("created_at":"2026-01-01T00:00:00Z"})");
}

}  // namespace
