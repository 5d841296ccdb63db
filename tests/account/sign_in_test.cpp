// Browser sign-in end to end against the loopback account service: the
// opened address, the redeem proof, the keychain, the events the windows get
// and the page the browser tab gets, for success, failures and cancels.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "account/codes.h"
#include "sign_in_fixture.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

using namespace std::chrono_literals;
using accounttest::ALICE;
using accounttest::BOB;
using testkit::AccountService;
using testkit::ScriptedReply;

// It has the same name as the fixture it extends. TEST_F in this file picks up this one, because
// only ALICE and BOB are imported from accounttest.
class SignInTest : public accounttest::SignInTest {
 protected:
  size_t redeem_requests() { return requests_to("POST", "/api/native/redeem"); }

  // Takes the raw HTTP response. A failed sign-in is also answered with 200, so the status line
  // can't tell the two pages apart and the heading has to. rfind with position 0 is a prefix test.
  static bool is_failure_page(const std::string& page) {
    return page.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && page.find("<h1>Sign-in didn't finish</h1>") != std::string::npos &&
           page.find("#ff9f0a") != std::string::npos;
  }
  static bool is_success_page(const std::string& page) {
    return page.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && page.find("<h1>Signed in successfully</h1>") != std::string::npos;
  }
};

TEST_F(SignInTest, ABrowserSignInProvesItsVerifierInstallsTheCredentialAndAnnouncesTheSession) {
  const std::string id = begin("apple");
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  // The opened address: the pairs in their order, the redirect URI form-encoded.
  auto address = opened_address();
  ASSERT_TRUE(address);
  // Groups: 1 device id, 2 state, 3 challenge, 4 listener port. The 43 characters are 32 bytes in
  // unpadded base64url: 256 bits at 6 per character is 42.7, rounded up. A pair added, dropped or
  // moved in the address fails the match.
  const std::regex SHAPE("^" + service_.base_url() +
                         R"(/auth/native\?client=sorvane-desktop&provider=apple&platform=macos&deviceId=([0-9a-f-]{36}))"
                         R"(&state=([A-Za-z0-9_-]{43})&codeChallenge=([A-Za-z0-9_-]{43})&codeChallengeMethod=S256)"
                         R"(&redirectUri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fauth%2Fcallback$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*address, m, SHAPE)) << *address;
  const std::string device_id = m[1].str();
  const std::string challenge = m[3].str();
  // The id the browser carries must be the one kept on disk; the redeem proof is held to the same
  // id further down.
  EXPECT_EQ(testkit::read_file(data_dir() / account::DEVICE_ID_FILE), device_id);
  EXPECT_GE(std::stoi(m[4].str()), 1024);

  auto page = browser_comes_back();
  ASSERT_TRUE(page);
  EXPECT_TRUE(is_success_page(*page)) << page->substr(0, 300);
  // The windows heard of it before the tab got its page.
  const auto seen = events();
  // An ASSERT, because the lines below index seen[0], which must not happen on an empty list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["attemptId"], id);
  EXPECT_EQ(seen[0]["status"], "signedIn");
  EXPECT_EQ(seen[0]["session"]["user"]["id"], testkit::DEFAULT_SIGN_IN_USER);
  EXPECT_TRUE(seen[0]["error"].is_null());

  // The redeem request: the proof's members in their order, a verifier that
  // hashes to the challenge the browser carried, no credential sent.
  ASSERT_EQ(redeem_requests(), 1u);
  testkit::RecordedRequest redeem;
  // Keeps the last match, which is the only one because the count was asserted to be 1 just above.
  for (const auto& r : service_.server().requests()) {
    if (r.path == "/api/native/redeem") redeem = r;
  }
  EXPECT_FALSE(redeem.header("authorization").has_value());
  EXPECT_EQ(redeem.header("content-type"), "application/json");
  // ordered_json keeps the members as they stood in the body. Plain nlohmann::json sorts its keys,
  // so the order check below would compare against alphabetical order instead.
  const auto proof = nlohmann::ordered_json::parse(redeem.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : proof.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "codeVerifier", "state", "client", "platform", "redirectUri",
                                            "deviceId"}));
  // The link between the two halves of PKCE: the browser carried only the hash, and the verifier
  // behind it first leaves the program here, in the redeem body.
  EXPECT_EQ(AccountService::s256(proof["codeVerifier"].get<std::string>()), challenge);
  EXPECT_EQ(proof["deviceId"], device_id);
  EXPECT_TRUE(service_.authorizations().at(0).redeemed);

  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(finished().at(0), "ok");
  EXPECT_EQ(stored_credential(), service_.redeemed_credentials().at(0));
  ASSERT_TRUE(held_session());
  EXPECT_EQ(held_session()->user.id, testkit::DEFAULT_SIGN_IN_USER);
  // Dictation preparation follows on its own.
  EXPECT_TRUE(eventually([this] { return gateway_->user_id() == testkit::DEFAULT_SIGN_IN_USER; }));
  // Counted again once the preparation has reached the gateway: that work must not send the
  // windows a second event.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(accounttest::refused(listener_of(*address)->port));
}

// Each row scripts the redeem's replies, runs one whole attempt and checks the page, the event,
// the keychain and the log. The rows share one sign-in state and one keychain, so their order
// matters.
TEST_F(SignInTest, RedeemFailuresEndInTheFailurePageAndOneErrorEvent) {
  const nlohmann::json members = AccountService::session_members({.id = ALICE});
  // The last row's redeem reply is scripted, but the session request that confirms the new
  // credential is not. The service has to know the credential for that row to succeed.
  const std::string issued = service_.issue_credential(members);  // known to the service
  struct Row {
    const char* name;
    std::vector<ScriptedReply> replies;
    // Redeem requests expected, retry included. A 500 or a lost connection is tried once more; a
    // 401 or an unusable 200 is final after one request.
    size_t posts;
    std::string code;  // "" for a sign-in that succeeds in the end
  };
  const std::vector<Row> rows = {
      {"500 twice", {ScriptedReply::json(500, {{"error", "upstream_unavailable"}}), ScriptedReply::json(500, {})}, 2,
       "native_auth_unavailable"},
      {"401", {ScriptedReply::json(401, {{"error", "invalid_session"}})}, 1, "reauth_required"},
      {"200 as an HTML page", {ScriptedReply::text(200, "text/html", "<p>hi</p>")}, 1, "invalid_auth_response"},
      {"version 2",
       {ScriptedReply::json(200, {{"version", 2}, {"credential", AccountService::make_credential()}, {"session", members}})},
       1, "invalid_auth_response"},
      {"a malformed credential",
       {ScriptedReply::json(200, {{"version", 1}, {"credential", "nat1.x.short"}, {"session", members}})}, 1,
       "invalid_auth_response"},
      {"a session out of order",
       {ScriptedReply::json(200, {{"version", 1},
                                  {"credential", AccountService::make_credential()},
                                  {"session", [&] {
                                     auto s = members;
                                     // One below createdAt is the smallest step that puts the two
                                     // times out of order. The change is made on a copy, so the
                                     // other rows still send valid members.
                                     s["lastActiveAt"] = s["createdAt"].get<uint64_t>() - 1;
                                     return s;
                                   }()}})},
       1, "invalid_auth_response"},
      {"no connection, then a reply",
       {[] {
          ScriptedReply r;
          r.drop_without_reply = true;
          return r;
        }(),
        ScriptedReply::json(200, {{"version", 1}, {"credential", issued}, {"session", members}})},
       2, ""},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Requests and events start from zero in each row, but the finished attempts are not cleared.
    // That is why the waits below ask for i + 1: the third row, i = 2, waits for the third
    // attempt.
    service_.server().clear_requests();
    clear_events();
    // Queued before the attempt starts, so that the service's ordinary answer can't get in first.
    for (auto& reply : row.replies) service_.server().enqueue("POST", "/api/native/redeem", reply);

    testkit::CapturedStderr err;
    testkit::CapturedTraces traces;
    const std::string id = begin();
    auto page = browser_comes_back(i + 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(wait_finished(i + 1));
    EXPECT_EQ(redeem_requests(), row.posts);
    const auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["attemptId"], id);
    // The succeeding row has to stay last. It leaves its credential in the keychain and nothing in
    // the loop removes it, so a failure row after it would trip the check that nothing is stored.
    if (row.code.empty()) {
      EXPECT_TRUE(is_success_page(*page));
      EXPECT_EQ(seen[0]["status"], "signedIn");
      EXPECT_EQ(stored_credential(), issued);
      continue;
    }
    EXPECT_TRUE(is_failure_page(*page)) << page->substr(0, 200);
    EXPECT_EQ(seen[0]["status"], "error");
    EXPECT_EQ(seen[0]["error"], row.code);
    // No session was held before the attempt, so the error event has none to report. With one
    // held, an error event carries it, as the next test shows.
    EXPECT_TRUE(seen[0]["session"].is_null());
    EXPECT_FALSE(stored_credential().has_value());  // nothing was installed
    EXPECT_EQ(requests_to("POST", "/auth/logout"), 0u);  // nothing to revoke before an install
    // The newline is part of the match: the code must end the line, with no detail from the
    // service after it.
    EXPECT_NE(err.text().find("[native-auth] sign-in failed: " + row.code + "\n"), std::string::npos) << err.text();
    EXPECT_NE(traces.text().find("[native-auth] operation=redeem status="), std::string::npos);
  }
}

// Here the redeem itself succeeds and the failure comes one step later, at the confirming GET. Two
// credentials are then at stake: the old one must return to the keychain and the new one must be
// revoked.
TEST_F(SignInTest, ASessionOfAnotherUserPutsThePreviousCredentialBack) {
  const std::string alice = sign_in(ALICE);
  hold_session(ALICE);
  // The service confirms the new credential with somebody else's session.
  service_.server().enqueue("GET", "/api/session",
                            ScriptedReply::json(200, [] {
                              auto s = AccountService::session_members({.id = BOB});
                              // This endpoint's reply has the version beside the session's own
                              // members, whereas the redeem's reply nests the session under a key
                              // of its own.
                              s["version"] = 1;
                              return s;
                            }()));
  const std::string id = begin();
  auto page = browser_comes_back();
  ASSERT_TRUE(page);
  EXPECT_TRUE(is_failure_page(*page));
  ASSERT_TRUE(wait_finished());

  EXPECT_EQ(stored_credential(), alice);
  // Index 0 is the new credential: the one from sign_in was issued directly, not redeemed.
  const std::string redeemed = service_.redeemed_credentials().at(0);
  EXPECT_TRUE(service_.is_revoked(redeemed));  // revoked before the tab got its page
  EXPECT_FALSE(service_.is_revoked(alice));
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["status"], "error");
  EXPECT_EQ(seen[0]["error"], "invalid_auth_response");
  EXPECT_EQ(seen[0]["session"]["user"]["id"], ALICE);  // what the program still holds
  ASSERT_TRUE(held_session());
  EXPECT_EQ(held_session()->user.id, ALICE);
}

TEST_F(SignInTest, OnlyACredentialOfAnotherAccountIsRevokedWhenASignInReplacesIt) {
  struct Row {
    const char* name;
    std::optional<std::string> held;  // the session held before the sign-in
    std::string next_user;
    bool revoked;
  };
  // With the same user, the service may carry the device's session on under the
  // new credential; with none held, whose the old credential was is unknown.
  const Row rows[] = {
      {"another account", ALICE, BOB, true},
      {"the same account", ALICE, ALICE, false},
      {"no session held", std::nullopt, BOB, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // A new state holds no session. Without it the third row would start with the ALICE session
    // left by the second, and signing in as BOB would count as another account and revoke the old
    // credential.
    state_ = make_state();
    const std::string old = sign_in(ALICE);
    if (row.held) hold_session(*row.held);
    service_.set_sign_in_user({.id = row.next_user});
    begin();
    auto page = browser_comes_back(i + 1);
    ASSERT_TRUE(page);
    EXPECT_TRUE(is_success_page(*page));
    ASSERT_TRUE(wait_finished(i + 1));
    EXPECT_EQ(finished().back(), "ok");

    const std::string fresh = service_.redeemed_credentials().back();
    EXPECT_EQ(stored_credential(), fresh);
    ASSERT_TRUE(held_session());
    EXPECT_EQ(held_session()->user.id, row.next_user);
    // The revocation runs in the background: wait for the decision, and for
    // the revocation to end when there is one.
    auto settled = wait_replaced_settled(i + 1);
    // One decision is recorded per replaced credential, also when it is not to revoke, so the rows
    // that expect no revocation have something definite to wait for.
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->back(), row.revoked);
    EXPECT_EQ(service_.is_revoked(old), row.revoked);
    EXPECT_FALSE(service_.is_revoked(fresh));
  }
}

TEST_F(SignInTest, CancelWhileWaitingGivesOneCancelledEventAndClosesTheListener) {
  const std::string id = begin("google");
  auto address = opened_address();
  ASSERT_TRUE(address);
  // A second start while one waits, even for the other provider, is the same attempt.
  EXPECT_EQ(begin("apple"), id);
  EXPECT_EQ(sim().url_opener().opened().size(), 1u);

  // Read after both starts, so the difference of 1 checked below belongs to the cancel alone.
  const uint64_t before = state_->auth_generation.load();
  account::native_auth::cancel_login(*state_, sink());
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(finished().at(0), account::codes::LOGIN_CANCELLED);
  EXPECT_EQ(state_->auth_generation.load(), before + 1);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  // Compares the whole object, so an extra member fails too. The error is null although the
  // attempt finished with LOGIN_CANCELLED: windows learn of a cancel from the status.
  EXPECT_EQ(seen[0], (nlohmann::json{{"attemptId", id}, {"status", "cancelled"}, {"session", nullptr}, {"error", nullptr}}));
  EXPECT_TRUE(accounttest::refused(listener_of(*address)->port));

  // Nothing pending: a second cancel changes nothing.
  account::native_auth::cancel_login(*state_, sink());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(state_->auth_generation.load(), before + 1);
}

TEST_F(SignInTest, CancelAfterTheBrowserCameBackLeavesTheKeychainAsItWasAndRevokesTheRedeemedCredential) {
  const nlohmann::json members = AccountService::session_members({.id = ALICE});
  const std::string issued = service_.issue_credential(members);
  service_.server().enqueue("POST", "/api/native/redeem",
                            ScriptedReply::json(200, {{"version", 1}, {"credential", issued}, {"session", members}}));

  // overtaken runs browser_comes_back on this thread and cancels from a second one while the
  // redeem's reply is held. The attempt therefore receives a valid credential after it was
  // cancelled.
  const std::string id = begin();
  // The cancel comes while the redeem's reply is on its way.
  const auto page = overtaken("/api/native/redeem", [&] { account::native_auth::cancel_login(*state_, sink()); },
                              [&] { return browser_comes_back(); });
  EXPECT_EQ(redeem_requests(), 1u);
  ASSERT_TRUE(page);
  EXPECT_TRUE(is_failure_page(*page));
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(finished().at(0), account::codes::LOGIN_CANCELLED);
  EXPECT_FALSE(stored_credential().has_value());
  // Checked without polling: the revocation must be done by the time the attempt counts as
  // finished. Otherwise a credential nobody stores would stay valid at the service.
  EXPECT_TRUE(service_.is_revoked(issued));
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["status"], "cancelled");
}

TEST_F(SignInTest, AttemptsThatEndBeforeTheBrowserComesBackReportWhy) {
  struct Row {
    const char* name;
    std::chrono::milliseconds wait;
    bool opener_refuses;
    const char* code;
  };
  // The 400ms are spent on the hand-moved clock. The 20s are not meant to run out: that attempt
  // has to end because the opener refuses.
  const Row rows[] = {{"nobody came back in time", 400ms, false, account::codes::LOGIN_EXPIRED},
                      {"the browser could not be opened", 20s, true, account::codes::BROWSER_UNAVAILABLE}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    clear_events();
    sim().url_opener().fail_next(row.opener_refuses);
    const std::string id = begin("google", row.wait);
    if (!row.opener_refuses) {
      // Nobody comes back: the wait runs out on the App's clock.
      ASSERT_TRUE(eventually([&] {
        // Moved again on each try, because an advance made before the attempt began its wait would
        // not count towards it.
        clock_->advance(row.wait);
        // A zero timeout makes this a poll, so that a miss returns at once and the clock can be
        // moved again.
        return wait_finished(i + 1, 0ms);
      }));
    }
    ASSERT_TRUE(wait_finished(i + 1));
    const auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    // begin returns an id even when the browser can't be opened; the failure arrives as an event
    // under that id.
    EXPECT_EQ(seen[0]["attemptId"], id);
    EXPECT_EQ(seen[0]["status"], "error");
    EXPECT_EQ(seen[0]["error"], row.code);
  }
  // The expired attempt's listener is gone; nothing was redeemed.
  auto address = opened_address(1);
  ASSERT_TRUE(address);
  EXPECT_TRUE(accounttest::refused(listener_of(*address)->port));
  // Requests are not cleared between the rows, so this covers both attempts.
  EXPECT_EQ(redeem_requests(), 0u);
}

}  // namespace
