// Account operations and the account summary against the loopback account
// service: what is refused before sending, what is sent, how replies map to
// values and codes, and a sign-out that overtakes a request in flight.
#include "account/account_operation.h"

#include <gtest/gtest.h>

#include <thread>

#include "account/codes.h"
#include "account/url_form.h"
#include "signed_in_fixture.h"

namespace {

using namespace std::chrono_literals;
using accounttest::ALICE;
using accounttest::BOB;
using nlohmann::json;
using testkit::ScriptedReply;

// Runs account operations and the summary against a scripted loopback service, then compares the
// returned value or code with what reached the service. sign_in stores a credential and
// hold_session records the session in state_; an operation needs both, while the summary is also
// run without a held session. Replies are queued by method and path before the call that will
// consume them. Changes in flight go through overtaken, which takes the path, the change to make
// and the call it should overtake.
class AccountOperationTest : public accounttest::SignedInTest {
 protected:
  common::Result<json> run(const std::string& operation, const json& body,
                           std::optional<std::string> expected_user = std::nullopt) {
    return account::native_auth::account_operation(*state_, operation, body, expected_user, settings().service);
  }
  size_t operation_requests() {
    size_t n = 0;
    // rfind with position 0 matches at the start or not at all, so this is a prefix test. The
    // summary's path, /api/account, lacks the final slash and is not counted here; checks that
    // must cover the summary use request_count.
    for (const auto& r : service_.server().requests()) n += r.path.rfind("/api/account/", 0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(AccountOperationTest, RequestsRefusedBeforeSendingSendNothing) {
  // ALICE gets both a credential and a session first, so that a refusal below comes from the row's
  // own defect and not from a missing sign-in.
  sign_in(ALICE);
  hold_session(ALICE);
  struct Row {
    const char* name;
    std::string operation;
    json body;
    std::optional<std::string> expected_user;
    const char* code;
  };
  // The size limit applies to the serialised body: {"a":""} takes 8 bytes, so 2,097,145 letters
  // make 2,097,153 bytes, one more than 2 MiB (2,097,152). The last row is well formed and fails
  // because BOB is expected while ALICE's session is held, hence LOGIN_CANCELLED and not
  // INVALID_REQUEST.
  const std::vector<Row> rows = {
      {"a capital first letter", "Sync_settings", json::object(), std::nullopt, account::codes::INVALID_REQUEST},
      {"a trailing space", "sync_settings ", json::object(), std::nullopt, account::codes::INVALID_REQUEST},
      {"no name", "", json::object(), std::nullopt, account::codes::INVALID_REQUEST},
      {"a name off the list", "delete_account", json::object(), std::nullopt, account::codes::INVALID_REQUEST},
      {"an array body", "sync_settings", json::array(), std::nullopt, account::codes::INVALID_REQUEST},
      {"a string body", "sync_settings", "x", std::nullopt, account::codes::INVALID_REQUEST},
      {"a null body", "sync_settings", nullptr, std::nullopt, account::codes::INVALID_REQUEST},
      {"one byte over 2 MiB", "sync_settings", {{"a", std::string(2'097'145, 'x')}}, std::nullopt,
       account::codes::REQUEST_TOO_LARGE},
      {"for another user", "sync_meetings", json::object(), std::string(BOB), account::codes::LOGIN_CANCELLED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply = run(row.operation, row.body, row.expected_user);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, row.code);
  }
  // Signed in, but the program never learnt the session: no operation yet.
  {
    // The block releases control_lock before run is called. It is a std::mutex, so code that
    // locked it again on this thread while it was still held could hang. The stored credential
    // stays in place; just the session in memory goes.
    std::lock_guard<std::mutex> lock(state_->control_lock);
    state_->control.session.reset();
  }
  auto unknown = run("get_account_state", json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, account::codes::REAUTH_REQUIRED);
  // The server's record is not cleared within this test, so one request sent by any row above, or
  // by the call without a session, would show up in this count.
  EXPECT_EQ(operation_requests(), 0u);
}

TEST_F(AccountOperationTest, SendsTheCompactBodyAndMapsEveryReply) {
  const std::string credential = sign_in(ALICE);
  hold_session(ALICE);
  struct Row {
    const char* name;
    std::string operation;
    ScriptedReply reply;
    json want_value;          // null when a code is wanted
    // An empty code selects the success branch of the loop, and want_value is compared there
    // alone; the nullptr in the failing rows is not an expected reply.
    std::string want_code;
  };
  // A 400 to record_usage_event is a value when its reason is invalid_usage_event and an error for
  // another reason. An HTML 401 gives invalid_auth_response here, whereas the summary maps the
  // same reply to reauth_required. The size rows sit on either side of 8 MiB: 8,388,608 bytes
  // still parse to the plain records object, and 8,388,609 are refused.
  const std::vector<Row> rows = {
      {"an array reply", "sync_settings", ScriptedReply::json(200, json::array({1, 2})), json::array({1, 2}), ""},
      {"a string reply", "get_usage_dashboard", ScriptedReply::json(200, "ok"), "ok", ""},
      {"a refused usage record", "record_usage_event",
       ScriptedReply::json(400, {{"accepted", false}, {"reason", "invalid_usage_event"}}),
       {{"accepted", false}, {"reason", "invalid_usage_event"}}, ""},
      {"a usage record refused otherwise", "record_usage_event",
       ScriptedReply::json(400, {{"accepted", false}, {"reason", "other"}}), nullptr, "native_auth_unavailable"},
      {"a usage record answered 401", "record_usage_event", ScriptedReply::json(401, {{"accepted", false}}), nullptr,
       "reauth_required"},
      {"401 as an HTML page", "get_account_state", ScriptedReply::text(401, "text/html", "<p>no</p>"), nullptr,
       "invalid_auth_response"},
      {"401 with reauth_required", "get_account_state", ScriptedReply::json(401, {{"error", "reauth_required"}}),
       nullptr, "reauth_required"},
      {"403 account_forbidden", "share_meeting", ScriptedReply::json(403, {{"error", "account_forbidden"}}), nullptr,
       "account_forbidden"},
      {"a reply of exactly 8 MiB", "sync_account_data", ScriptedReply::json_of_size(200, {{"records", json::array()}}, 8'388'608),
       {{"records", json::array()}}, ""},
      {"one byte more", "sync_account_data", ScriptedReply::json_of_size(200, {{"records", json::array()}}, 8'388'609),
       nullptr, "invalid_auth_response"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service_.server().enqueue("POST", "/api/account/" + row.operation, row.reply);
    auto reply = run(row.operation, json::object());
    if (row.want_code.empty()) {
      ASSERT_TRUE(reply.ok()) << reply.error().code;
      EXPECT_EQ(*reply, row.want_value);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().code, row.want_code);
    }
  }
  // One request per row: a failing reply is not retried, and no row was refused locally, which
  // could otherwise pass for a mapped error.
  EXPECT_EQ(operation_requests(), rows.size());

  // The body on the wire: compact, members sorted; exactly 2 MiB still goes.
  service_.server().clear_requests();
  // No reply is queued for these three calls, so they rely on the service answering sync_settings
  // without a script. The members are given in reverse order, scope before patch and b before a,
  // so that the sorting shows on the wire.
  ASSERT_TRUE(run("sync_settings", {{"scope", "shared"}, {"patch", {{"b", 1}, {"a", " x "}}}}).ok());
  ASSERT_TRUE(run("sync_settings", json::object()).ok());
  ASSERT_TRUE(run("sync_settings", {{"a", std::string(2'097'144, 'x')}}).ok());
  const auto seen = service_.server().requests();
  // The record was cleared just before, so the indexes below follow the order of the three calls.
  // The assertion stops the test before a missing request could be indexed.
  ASSERT_EQ(seen.size(), 3u);
  // Sorting reaches the nested object too, and compact means no spaces between tokens: those
  // inside the string " x " must survive.
  EXPECT_EQ(seen[0].body, R"({"patch":{"a":" x ","b":1},"scope":"shared"})");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + credential);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].body, "{}");
  // 2,097,144 letters plus the 8 bytes of {"a":""} make exactly 2,097,152, so the limit itself is
  // allowed; the refused row in the first test has one letter more.
  EXPECT_EQ(seen[2].body.size(), 2'097'152u);
}

TEST_F(AccountOperationTest, TheStoredCredentialDecidesBeforeAnythingIsSent) {
  struct Row {
    const char* name;
    std::function<void()> arrange;  // after a held session of ALICE
    const char* operation_code;     // of an operation
    const char* summary_code;       // of the summary ("" : it is sent)
  };
  // The malformed credential is where the two calls differ: an operation refuses it locally, while
  // the summary would send it, so its summary code stays empty.
  const std::vector<Row> rows = {
      {"no stored credential", [] {}, "reauth_required", "reauth_required"},
      {"a credential of the wrong form",
       [] { accounttest::sim().keychain().put(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT, "nat1.onlytwo"); },
       "invalid_stored_credential", ""},
      {"the keychain refuses",
       [this] {
         // The credential is stored before lookups start to fail, so the expected code comes from
         // the failing keychain and not from an absent entry.
         sign_in(ALICE);
         sim().keychain().set_failing(platform::sim::KeychainOp::Find, true);
       },
       "secure_storage_unavailable", "secure_storage_unavailable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows leave different keychain contents and failures behind, so each starts over before
    // its own arrangement.
    fresh_desktop();
    hold_session(ALICE);
    row.arrange();
    // Cleared after arrange, because request_count below covers all paths and would include
    // anything the arranging itself had sent.
    service_.server().clear_requests();
    testkit::CapturedTraces err;
    auto reply = run("sync_settings", json::object());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, row.operation_code);
    EXPECT_EQ(operation_requests(), 0u);
    // Refused before sending: no trace line.
    EXPECT_TRUE(traces(err).empty());
    // Tests the first character: "" begins with the terminating zero and skips the summary for
    // that row.
    if (*row.summary_code) {
      auto summary = account::native_auth::get_summary(*state_, "UTC", settings().service);
      ASSERT_FALSE(summary.ok());
      EXPECT_EQ(summary.error().code, row.summary_code);
      // operation_requests would miss a summary, whose path has no slash after account, so the
      // total count is used.
      EXPECT_EQ(service_.server().request_count(), 0u);
    }
  }
}

TEST_F(AccountOperationTest, EverySentRequestLeavesExactlyOneTraceLine) {
  sign_in(ALICE);
  hold_session(ALICE);
  struct Row {
    const char* name;
    std::string operation;
    ScriptedReply reply;
    std::string trace;
  };
  const std::vector<Row> rows = {
      {"a 200 reply", "sync_settings", ScriptedReply::json(200, json::object()),
       "operation=account/sync_settings status=200 code=ok"},
      {"a refusal", "share_meeting", ScriptedReply::json(403, {{"error", "account_forbidden"}}),
       "operation=account/share_meeting status=403 code=account_forbidden"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service_.server().enqueue("POST", "/api/account/" + row.operation, row.reply);
    // A new capture for each row keeps an earlier row's line out of the comparison, which is on
    // the whole list: a missing line fails as well as a second one.
    testkit::CapturedTraces err;
    (void)run(row.operation, json::object());
    EXPECT_EQ(traces(err), std::vector<std::string>{row.trace});
  }
  // A reply refused because the sign-in changed in flight was still sent.
  service_.server().enqueue("POST", "/api/account/get_account_state", ScriptedReply::json(200, json::object()));
  testkit::CapturedTraces err;
  auto reply = overtaken("/api/account/get_account_state", [&] { move_auth_generation(); },
                         [&] { return run("get_account_state", json::object()); });
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, account::codes::LOGIN_CANCELLED);
  // The trace tells what the service answered, 200 and ok, even though the caller got
  // LOGIN_CANCELLED. The check for a changed sign-in therefore does not alter the line.
  EXPECT_EQ(traces(err), std::vector<std::string>{"operation=account/get_account_state status=200 code=ok"});
}

TEST_F(AccountOperationTest, ASignOutWhileTheRequestIsInFlightCancelsTheAnswer) {
  sign_in(ALICE);
  hold_session(ALICE);
  const auto answer = ScriptedReply::json(200, {{"profile", json::object()}});
  const std::string path = "/api/account/get_account_state";
  service_.server().enqueue("POST", path, answer);
  // The reply itself is a good 200. What cancels it is that the auth generation differs from the
  // one in force when the call began.
  auto reply = overtaken(path, [&] { move_auth_generation(); }, [&] { return run("get_account_state", json::object()); });
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, account::codes::LOGIN_CANCELLED);
  EXPECT_EQ(operation_requests(), 1u);

  // A session refreshed to a higher generation meanwhile is fine.
  hold_session(ALICE, 1);
  service_.server().enqueue("POST", path, answer);
  // Sent under generation 1 and answered under generation 2 of the same user, so the answer is
  // kept. The sign-out above does not spoil this call, since the auth generation is compared from
  // its own start.
  auto refreshed = overtaken(path, [&] { hold_session(ALICE, 2); },
                             [&] { return run("get_account_state", json::object()); });
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().code;
  EXPECT_EQ(operation_requests(), 2u);
}

TEST_F(AccountOperationTest, AReplyForASessionThatChangedInFlightIsRefused) {
  struct Row {
    const char* name;
    uint64_t held_generation;     // of ALICE's session when the request goes out
    std::function<void()> change;  // while it is in flight
  };
  // Each row breaks one condition: BOB holds the same generation 1, so the user decides; ALICE
  // falls from 2 to 1, so the generation decides; in the last there is nothing left to compare
  // with.
  const std::vector<Row> rows = {
      {"another user's session", 1, [this] { hold_session(BOB, 1); }},
      {"an older session of the same user", 2, [this] { hold_session(ALICE, 1); }},
      {"no session any more", 1, [this] {
         std::lock_guard<std::mutex> lock(state_->control_lock);
         state_->control.session.reset();
       }},
  };
  sign_in(ALICE);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Puts ALICE's session back, because the previous row's change left BOB's session or an older
    // one. The credential is untouched by these changes, so one sign_in before the loop is enough.
    hold_session(ALICE, row.held_generation);
    service_.server().enqueue("POST", "/api/account/get_account_state",
                              ScriptedReply::json(200, {{"profile", json::object()}}));
    auto reply = overtaken("/api/account/get_account_state", row.change,
                           [&] { return run("get_account_state", json::object()); });
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, account::codes::LOGIN_CANCELLED);
    // Requests add up over the rows, so index 0 expects 1 and index 2 expects 3: the refusal comes
    // after sending, not before.
    EXPECT_EQ(operation_requests(), i + 1);
  }
}

TEST_F(AccountOperationTest, TheSummaryChecksItsTimeZoneAndItsReply) {
  // No hold_session here: the summary works from the stored credential without a session in
  // memory.
  sign_in(ALICE);
  struct Row {
    const char* name;
    std::string zone;
    std::optional<ScriptedReply> reply;  // nothing: refused before sending
    std::string want_code;               // "" for success
  };
  auto summary_of = [](int version) {
    return ScriptedReply::json(200, {{"version", version}, {"user", {{"id", ALICE}, {"email", "a@example.com"}}}});
  };
  // Etc/GMT+5 passes, so in UTC+05:30 the colon is at fault and not the plus. The 500 row carries
  // reauth_required in its body, yet the status wins and the code is native_auth_unavailable. In
  // the Zürich row the hex escape ends at BC because r is not a hex digit.
  const std::vector<Row> rows = {
      {"an empty zone", "", std::nullopt, "invalid_time_zone"},
      {"a colon", "UTC+05:30", std::nullopt, "invalid_time_zone"},
      {"a letter beyond ASCII", "Europe/Z\xC3\xBCrich", std::nullopt, "invalid_time_zone"},
      {"65 letters", std::string(65, 'A'), std::nullopt, "invalid_time_zone"},
      {"version 2", "UTC", summary_of(2), "invalid_auth_response"},
      {"500", "UTC", ScriptedReply::json(500, {{"error", "reauth_required"}}), "native_auth_unavailable"},
      {"401 with a code", "UTC", ScriptedReply::json(401, {{"error", "reauth_required"}}), "reauth_required"},
      {"401 as an HTML page", "UTC", ScriptedReply::text(401, "text/html", "<p>no</p>"), "reauth_required"},
      {"a user without an id", "UTC", ScriptedReply::json(200, {{"version", 1}, {"user", json::object()}}),
       "invalid_auth_response"},
      {"an unknown member besides", "UTC",
       ScriptedReply::json(200, {{"version", 1}, {"plan", "pro"}, {"user", {{"id", ALICE}, {"email", "a@example.com"}}}}),
       ""},
      {"a plus and a slash", "Etc/GMT+5", summary_of(1), ""},
      {"three parts", "America/Argentina/Buenos_Aires", summary_of(1), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service_.server().clear_requests();
    if (row.reply) service_.server().enqueue("GET", "/api/account", *row.reply);
    auto summary = account::native_auth::get_summary(*state_, row.zone, settings().service);
    // Separates a zone refused locally, with 0 requests, from a reply refused after it arrived,
    // with 1; the code alone would not show which happened.
    EXPECT_EQ(service_.server().request_count(), row.reply ? 1u : 0u);
    if (!row.want_code.empty()) {
      ASSERT_FALSE(summary.ok());
      EXPECT_EQ(summary.error().code, row.want_code);
      continue;
    }
    ASSERT_TRUE(summary.ok()) << summary.error().code;
    // Compared as text to fix the member order, which is not alphabetical. displayName appears as
    // null although the reply had none, and the unknown plan member is dropped.
    EXPECT_EQ(summary->dump(),
              R"({"version":1,"user":{"id":")" + std::string(ALICE) + R"(","displayName":null,"email":"a@example.com"}})");
    auto query = account::decode_form_pairs(service_.server().requests().at(0).query);
    ASSERT_EQ(query.size(), 1u);
    // In form encoding a bare plus stands for a space, so Etc/GMT+5 has to be escaped in the query
    // to come back whole after decoding.
    EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"timeZone", row.zone}));
  }
}

}  // namespace
