// The meeting library's sync pass: reading the service's replies, and the
// command "meetings_sync" through the real program against the loopback
// account service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "meeting_sync/meeting_sync.h"
#include "support/account_service.h"
#include "support/loopback_app.h"

namespace {

using namespace std::chrono_literals;
using meeting_sync::IndexRow;
using meeting_sync::read_reply;
using nlohmann::json;
using testkit::AccountService;

// The user id that sign_in stores a credential for. A test that does not call sign_in runs with
// nobody signed in.
const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

TEST(MeetingSyncReply, ReadsTheIndexAndRecords) {
  // The index spells the id "AB-1" and is expected to give "ab-1", so ids are lowered while
  // reading. The keys "extra" and "cursor" are not known to the reader and must not make it fail.
  auto reply = read_reply(json::parse(R"({
    "index": [{"id": "AB-1", "updated_ms": 5, "deleted": false, "extra": 1},
              {"id": "c", "updated_ms": 7, "deleted": true}],
    "records": [{"id": "ab-1", "updated_ms": 5, "meeting": {"title": "Standup"}}],
    "cursor": "ignored"})"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->index, (std::vector<IndexRow>{{"ab-1", 5, false}, {"c", 7, true}}));
  ASSERT_EQ(reply->records.size(), 1u);
  EXPECT_EQ(reply->records[0].meeting["title"], "Standup");
  // A reply may leave out "records": an index alone is enough, even an empty one, and the records
  // then read as an empty list.
  ASSERT_TRUE(read_reply(json::parse(R"({"index": []})")));
  EXPECT_TRUE(read_reply(json::parse(R"({"index": []})"))->records.empty());
}

TEST(MeetingSyncReply, RefusesWhatDoesNotFit) {
  // Each row breaks one rule: the reply is an object, "index" is present and a list, "updated_ms"
  // is a whole number not below zero, an index row has its id, stamp and deleted mark, a record
  // has its meeting, and "records" is a list when given.
  const char* rows[] = {
      R"([])",
      R"({})",
      R"({"index": {}})",
      R"({"index": [{"id": "a", "updated_ms": -1, "deleted": false}]})",
      R"({"index": [{"id": "a", "updated_ms": 1.5, "deleted": false}]})",
      R"({"index": [{"id": "a", "updated_ms": 1}]})",
      R"({"index": [{"updated_ms": 1, "deleted": false}]})",
      R"({"index": [], "records": [{"id": "a", "updated_ms": 1}]})",
      R"({"index": [], "records": {}})",
  };
  for (const char* row : rows) {
    auto reply = read_reply(json::parse(row));
    ASSERT_FALSE(reply) << row;
    EXPECT_EQ(reply.error().code, "invalid_reply") << row;
  }
}

class MeetingsSyncCommandTest : public testkit::LoopbackAppTest {
 protected:
  // A stored credential, the session read and dictation prepared: the gateway names the user.
  void sign_in() {
    // A fatal assertion inside a helper leaves only that helper, so the wrapper is needed to stop
    // sign_in when storing the credential fails.
    ASSERT_NO_FATAL_FAILURE(store_credential(ALICE));
    ASSERT_EQ(invoke("native_auth_get_session")["ok"], true);
    ASSERT_EQ(invoke("native_auth_prepare_dictation")["ok"], true);
  }

  // Picks the sync requests out of everything the service received, so requests to other paths,
  // such as those made while signing in, do not disturb the comparisons.
  std::vector<std::string> sync_bodies() {
    std::vector<std::string> out;
    for (const auto& r : service_.server().requests()) {
      if (r.path == "/api/account/sync_meetings") out.push_back(r.body);
    }
    return out;
  }

};

TEST_F(MeetingsSyncCommandTest, WithNobodySignedInSendsNothing) {
  auto reply = invoke("meetings_sync");
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(reply["data"].is_null());
  EXPECT_TRUE(sync_bodies().empty());
}

TEST_F(MeetingsSyncCommandTest, ASignedInPassAsksForTheIndex) {
  sign_in();
  auto reply = invoke("meetings_sync");
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(reply["data"].is_null());
  // Comparing the whole list checks two things at once: exactly one request was sent, and its body
  // was the empty object.
  EXPECT_EQ(sync_bodies(), std::vector<std::string>{"{}"});

  // A reply without an index fails the pass; a refused credential and a
  // service that does not answer fail it with a sentence for the user.
  service_.server().enqueue("POST", "/api/account/sync_meetings", testkit::ScriptedReply::json(200, {{"records", json::array()}}));
  // Status 200 is not enough. The body goes through the same check as in the table above, and the
  // error names the key that is absent.
  EXPECT_EQ(invoke("meetings_sync")["error"], "sync_meetings reply: missing \"index\"");
  service_.server().enqueue("POST", "/api/account/sync_meetings", testkit::ScriptedReply::json(401, {{"error", "invalid_session"}}));
  EXPECT_EQ(invoke("meetings_sync")["error"], "Sign in again to sync your meetings.");
  service_.server().enqueue("POST", "/api/account/sync_meetings", testkit::ScriptedReply::json(503, {{"error", "overloaded"}}));
  EXPECT_EQ(invoke("meetings_sync")["error"],
            "Couldn't reach Sorvane to sync your meetings. Check your connection and try again.");
}

TEST(MeetingSyncFailure, EveryAccountCodeBecomesASentenceAndKeepsItsCode) {
  for (const char* code : {"native_auth_unavailable", "reauth_required", "invalid_stored_credential", "login_cancelled",
                           "secure_storage_unavailable", "rate_limited", "invalid_auth_response", "account_conflict"}) {
    const auto failure = meeting_sync::account_failure(common::Error::code_only(code));
    EXPECT_EQ(failure.code, code);
    // Every code in the list holds an underscore, so a message that merely repeats its code fails
    // the search for '_' below.
    EXPECT_TRUE(failure.message.ends_with(".")) << code << ": " << failure.message;
    EXPECT_EQ(failure.message.find('_'), std::string::npos) << code << ": " << failure.message;
  }
}

}  // namespace
