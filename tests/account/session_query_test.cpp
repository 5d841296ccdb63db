/*
 * Exercises get_session() against a scripted account service and a simulated keychain. A query
 * reads the credential from the keychain, sends it as a bearer token to /api/session, checks the
 * reply and then decides whether the session may be kept in the shared state. The tests look at
 * four effects of that path: the returned result, the held session, the stored keychain item and
 * the trace line. The later tests change the held state before or during the request, to show when
 * a good reply must still be dropped.
 */
#include "account/session_query.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "account/native_auth.h"
#include "platform/sim/keychain_sim.h"
#include "signed_in_fixture.h"
#include "support/account_service.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

using namespace std::chrono_literals;
using account::NativeAuthState;
using accounttest::ALICE;
using accounttest::BOB;
using testkit::AccountService;
using testkit::ScriptedReply;

class SessionQueryTest : public accounttest::SignedInTest {
 protected:
  // Writes the keychain item directly, without a sign-in, so a test can also plant malformed text.
  void store(const std::string& credential) {
    sim().keychain().put("com.sorvaneline.native-auth.v1", "account", credential);
  }
  std::optional<std::string> stored() {
    return sim().keychain().stored("com.sorvaneline.native-auth.v1", "account");
  }

  common::Result<nlohmann::ordered_json> query() {
    return account::native_auth::get_session(state_, settings().service);
  }
};

// Being signed out is a successful answer of JSON null, not an error, so callers must test for
// null before reading members.
TEST_F(SessionQueryTest, SignedOutAnswersNullAndSendsNothing) {
  testkit::CapturedTraces err;
  auto answer = query();
  ASSERT_TRUE(answer.ok()) << answer.error().code;
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(service_.server().request_count(), 0u);
  EXPECT_EQ(err.text(), "");
}

TEST_F(SessionQueryTest, AStoredCredentialGivesTheConfirmedSessionInItsMemberOrder) {
  const std::string credential = sign_in(ALICE, 3);
  testkit::CapturedTraces err;
  auto answer = query();
  ASSERT_TRUE(answer.ok()) << answer.error().code;
  // Comparing the dumped text pins the member order, which ordered_json keeps as inserted; a plain
  // nlohmann::json would sort the keys and put "absoluteExpiresAt" first. Absent names appear as
  // null, and the reply's version is not passed on.
  EXPECT_EQ(answer->dump(),
            std::string(R"({"user":{"id":")") + ALICE + R"(","displayName":null,"email":null},"generation":3,)" +
                R"("createdAt":1767225600000,"lastActiveAt":1767229200000,"idleExpiresAt":1768435200000,)" +
                R"("absoluteExpiresAt":1769644800000})");

  const auto seen = service_.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/session");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + credential);
  EXPECT_EQ(seen[0].body, "");

  EXPECT_EQ(traces(err), std::vector<std::string>{"operation=session status=200 code=ok"});
  // Searches for the part after the last dot alone, so the check also catches a secret logged
  // without its tag and id.
  EXPECT_EQ(err.text().find(credential.substr(credential.rfind('.') + 1)), std::string::npos)
      << "the credential's secret must never reach a log line";

  ASSERT_TRUE(held_session().has_value());
  EXPECT_EQ(held_session()->user.id, ALICE);
  EXPECT_EQ(held_session()->generation, 3u);
  EXPECT_EQ(stored(), credential);
}

TEST_F(SessionQueryTest, ServiceAnswersMapToOneCodeAndOneTraceLine) {
  const std::string credential = service_.issue_credential(AccountService::session_members({.id = ALICE}));
  const nlohmann::json good = [&] {
    auto m = AccountService::session_members({.id = ALICE, .display_name = "Ada"});
    m["version"] = 1;
    return m;
  }();
  // Edits a copy of the good reply, so each row differs from it in one respect and no change leaks
  // into the next row.
  auto changed = [&](auto change) {
    nlohmann::json j = good;
    change(j);
    return j;
  };
  auto with = [](ScriptedReply r, auto change) {
    change(r);
    return r;
  };
  struct Row {
    const char* name;
    ScriptedReply reply;
    const char* answer;  // "session" or an error code
    const char* trace;
  };
  // The trace covers the exchange and the decoding of the body, not the later checks on its
  // values. So version 2, or a lastActiveAt of 1767225599999 (one millisecond before createdAt),
  // traces status=200 code=ok although the caller gets invalid_auth_response. A generation of 1.5
  // already fails in decoding and traces status=-. Transport failures trace status=none with their
  // own code, while the caller sees native_auth_unavailable. The size limit is inclusive: 4,096
  // bytes pass and 4,097 do not.
  const Row rows[] = {
      {"200 with a charset", with(ScriptedReply::json(200, good), [](auto& r) { r.content_type = "application/json; charset=utf-8"; }),
       "session", "operation=session status=200 code=ok"},
      {"201 still traces 200", ScriptedReply::json(201, good), "session",
       "operation=session status=200 code=ok"},
      {"401", ScriptedReply::json(401, {{"error", "invalid_session"}}), "reauth_required",
       "operation=session status=- code=reauth_required"},
      {"403", ScriptedReply::json(403, {{"error", "account_forbidden"}}), "native_auth_unavailable",
       "operation=session status=- code=native_auth_unavailable"},
      {"HTML page", ScriptedReply::text(200, "text/html", "<html>hi</html>"), "invalid_auth_response",
       "operation=session status=- code=invalid_auth_response"},
      {"4,096 bytes", ScriptedReply::json_of_size(200, good, 4096), "session", "operation=session status=200 code=ok"},
      {"4,097 bytes", ScriptedReply::json_of_size(200, good, 4097), "invalid_auth_response",
       "operation=session status=- code=invalid_auth_response"},
      {"version 2", ScriptedReply::json(200, changed([](auto& j) { j["version"] = 2; })), "invalid_auth_response",
       "operation=session status=200 code=ok"},
      {"user id not a UUID", ScriptedReply::json(200, changed([](auto& j) { j["user"]["id"] = "alice"; })),
       "invalid_auth_response", "operation=session status=200 code=ok"},
      {"instants out of order", ScriptedReply::json(200, changed([](auto& j) { j["lastActiveAt"] = 1767225599999; })),
       "invalid_auth_response", "operation=session status=200 code=ok"},
      {"generation 1.5", ScriptedReply::json(200, changed([](auto& j) { j["generation"] = 1.5; })),
       "invalid_auth_response", "operation=session status=- code=invalid_auth_response"},
      {"no response", with(ScriptedReply::json(200, good), [](auto& r) { r.drop_without_reply = true; }),
       "native_auth_unavailable", "operation=session status=none code=transport_failed"},
      {"body cut short", with(ScriptedReply::json(200, good), [](auto& r) { r.drop_after_body_bytes = 10; }),
       "native_auth_unavailable", "operation=session status=none code=transport_body"},
  };
  for (const auto& r : rows) {
    // A new state for each row; otherwise the session held after a successful row would make the
    // next failing row's empty-session check fail.
    state_ = make_state();
    store(credential);
    service_.server().enqueue("GET", "/api/session", r.reply);
    testkit::CapturedTraces err;
    auto answer = query();
    // Converted to std::string to compare the characters; comparing two const char* values would
    // compare addresses.
    if (std::string(r.answer) == "session") {
      ASSERT_TRUE(answer.ok()) << r.name << ": " << answer.error().code;
      EXPECT_EQ((*answer)["user"]["displayName"], "Ada") << r.name;
      EXPECT_TRUE(held_session().has_value()) << r.name;
    } else {
      ASSERT_FALSE(answer.ok()) << r.name;
      EXPECT_EQ(answer.error().code, r.answer) << r.name;
      EXPECT_EQ(answer.error().message, r.answer) << r.name;
      EXPECT_FALSE(held_session().has_value()) << r.name << ": nothing may be stored";
    }
    // Comparing whole vectors also fails on a missing or an extra trace line.
    EXPECT_EQ(traces(err), std::vector<std::string>{r.trace}) << r.name;
    EXPECT_EQ(stored(), credential) << r.name << ": the stored credential is never touched";
  }
}

TEST_F(SessionQueryTest, A401KeepsTheCredentialAndTheNextQueryAsksAgain) {
  const std::string credential = sign_in(ALICE);
  ASSERT_TRUE(query().ok());
  service_.server().enqueue("GET", "/api/session", ScriptedReply::json(401, {{"error", "reauth_required"}}));
  testkit::CapturedStderr err;
  EXPECT_EQ(query().error().code, "reauth_required");
  ASSERT_TRUE(held_session().has_value()) << "a 401 does not forget the held session";
  EXPECT_EQ(held_session()->user.id, ALICE);
  auto again = query();
  ASSERT_TRUE(again.ok());
  // The three requests are the first query, the one answered 401 and the repeat. The scripted 401
  // serves one request, so the repeat gets the service's normal answer again.
  EXPECT_EQ(service_.server().request_count(), 3u);
  EXPECT_EQ(stored(), credential);
}

TEST_F(SessionQueryTest, NothingIsSentWithoutAUsableCredential) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  };
  // The first two rows fail on the credential's form, which needs exactly three parts; the last
  // fails on reading the keychain. The two causes keep separate codes, so a locked or refusing
  // keychain is not reported as a bad credential.
  const Row rows[] = {
      {"two-part credential", [&] { store("nat1.onlytwo"); }, "invalid_stored_credential"},
      {"credential with a fourth part", [&] { store(AccountService::make_credential() + ".x"); },
       "invalid_stored_credential"},
      {"keychain refuses",
       [&] {
         store(AccountService::make_credential());
         sim().keychain().set_failing(platform::sim::KeychainOp::Find, true);
       },
       "secure_storage_unavailable"},
  };
  for (const auto& r : rows) {
    fresh_desktop();
    r.arrange();
    // Taken after arrange(), so the comparison below is with the item this row planted.
    const auto before = sim().keychain().stored("com.sorvaneline.native-auth.v1", "account");
    auto answer = query();
    ASSERT_FALSE(answer.ok()) << r.name;
    EXPECT_EQ(answer.error().code, r.code) << r.name;
    EXPECT_EQ(stored(), before) << r.name << ": the item stays";
  }
  EXPECT_EQ(service_.server().request_count(), 0u);
}

TEST_F(SessionQueryTest, TheCommitRuleKeepsANewerOrOtherHeldSession) {
  const std::string credential = sign_in(ALICE, 6);
  struct Row {
    const char* name;
    const char* held_user;
    uint64_t held_generation;
    nlohmann::json reply;
    bool stored;
  };
  // For the same user a reply is kept when its generation is equal to or above the held one:
  // against 7, a 6 is refused while 7 and 8 are kept. For another user the generations are not
  // compared, so ALICE's 9 does not replace BOB's 1.
  const Row rows[] = {
      {"held generation 7, reply 6", ALICE, 7, AccountService::session_members({.id = ALICE}, 6), false},
      {"held generation 7, reply 7", ALICE, 7, AccountService::session_members({.id = ALICE}, 7), true},
      {"held generation 7, reply 8", ALICE, 7, AccountService::session_members({.id = ALICE}, 8), true},
      {"another user held", BOB, 1, AccountService::session_members({.id = ALICE}, 9), false},
  };
  for (const auto& r : rows) {
    service_.set_session(credential, r.reply);
    {
      // The inner block ends the lock before query() runs on this thread; std::mutex is not
      // recursive, so holding it across the call could deadlock.
      std::lock_guard<std::mutex> lock(state_->control_lock);
      account::Session s;
      s.user.id = r.held_user;
      s.generation = r.held_generation;
      state_->control.session = s;
    }
    testkit::CapturedStderr err;
    auto answer = query();
    EXPECT_EQ(answer.ok(), r.stored) << r.name;
    // A refused commit is an error for the caller too, with the same code as a query overtaken by
    // a sign-out.
    if (!answer.ok()) {
      EXPECT_EQ(answer.error().code, "login_cancelled") << r.name;
    }
    const auto now = held_session();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->user.id, r.stored ? ALICE : r.held_user) << r.name;
    // A refusal must leave the held session as it was: held 7 with reply 6 stays 7, while held 7
    // with reply 8 becomes 8.
    EXPECT_EQ(now->generation, r.stored ? r.reply["generation"].get<uint64_t>() : r.held_generation) << r.name;
  }
}

TEST_F(SessionQueryTest, ASignOutWhileTheRequestIsInFlightWins) {
  const std::string credential = sign_in(ALICE);
  const auto reply = ScriptedReply::json(200, [] {
    auto m = AccountService::session_members({.id = ALICE});
    m["version"] = 1;
    return m;
  }());
  service_.server().enqueue("GET", "/api/session", reply);

  auto answer = overtaken(
      "/api/session",
      [&] {
        // What sign-out does first: a new generation under the control lock.
        std::lock_guard<std::mutex> lock(state_->control_lock);
        // Clearing the session alone would not be enough: an empty held session also precedes a
        // normal first query, whose reply is stored. The changed generation is what marks this
        // reply as belonging to an earlier sign-in.
        state_->auth_generation.fetch_add(1);
        state_->control.session.reset();
      },
      [&] { return query(); });
  // The overtaken query is given up, not sent a second time.
  EXPECT_EQ(requests_to("GET", "/api/session"), 1u);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "login_cancelled");
  EXPECT_FALSE(held_session().has_value()) << "the previous account's session must not come back";
}

}  // namespace
