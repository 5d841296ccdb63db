/*
 * Checks how a capability is judged, and how one is fetched, cached and dropped. The first group
 * hands fixed values to capability_times and the RFC 3339 helpers and needs no server. The second
 * runs fetches against a loopback service: a fetch uses the held session or asks for one, requests
 * a capability, checks it against that session and keeps it in control until refresh_after. Those
 * tests share state_, service_ and clock_ through the fixture and edit control under control_lock.
 * Tables that fetch repeatedly empty the cache before each row, because a cached capability would
 * answer without a request.
 */
#include "account/capability.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "account/rfc3339.h"
#include "signed_in_fixture.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

using namespace std::chrono_literals;
using account::Capability;
using account::native_auth::capability_times;
using accounttest::ALICE;
using accounttest::BOB;
using testkit::AccountService;
using testkit::ScriptedReply;

// Midnight UTC at the start of 2026, as the RFC 3339 table below confirms. Literal dates in the
// rows are written against this instant, so they hold only while the manual clock keeps this
// default start.
constexpr int64_t T = testkit::ManualClock::DEFAULT_START_UNIX_S;

// Gives the local side of the comparison by running the service's own session members through
// read_session. The members must parse, because the result is dereferenced at once.
account::Session session_of(const std::string& user, uint64_t generation) {
  return *account::read_session(AccountService::session_members({.id = user}, generation));
}

// ---- the binding and time rules ----

TEST(CapabilityTimesTest, BindsTheTokenToTheUserAndGenerationAndHoldsItsTimesToOneHour) {
  struct Row {
    const char* name;
    // Runs on a capability that would pass, and may move the local time as well, so the outcome
    // can be put down to what the row changed.
    std::function<void(Capability&, int64_t& now)> change;
    bool accepted;
    std::string log = "";  // the one line written to standard error, if any
  };
  // The payload is copied into the returned lambda because the rows call it long after the
  // argument of with_payload is gone.
  const auto with_payload = [](const nlohmann::json& payload) {
    return [payload](Capability& c, int64_t&) { c.capability = AccountService::make_capability_token(payload); };
  };
  // The payload part written with the "=" padding a padded encoder would add.
  const auto padded = [](Capability& c, int64_t&) {
    // A JSON text whose length divides by 3 encodes without padding, and the row would then prove
    // nothing, so "x" grows until it does not. With a 36-character id the text is 55 bytes, which
    // encodes to 74 characters and takes two "=" to reach 76.
    nlohmann::json payload = {{"sub", ALICE}, {"x", "ab"}};
    while ((payload.dump().size() % 3) == 0) payload["x"] = payload["x"].get<std::string>() + "c";
    std::string part = AccountService::base64url(payload.dump());
    while (part.size() % 4 != 0) part += '=';
    // The token still has three parts and the right "sub", which leaves the padding as the reason
    // for refusal.
    c.capability = "aGVhZA." + part + ".c2ln";
  };
  // Most limits are tested on both sides: a lifetime of 3,600 s but not one second less or more,
  // 16,384 token bytes but not 16,385, and a local time before expires_at but not at it.
  // refresh_after must lie strictly between server_time and expires_at. The user id is compared
  // letter for letter, so a change of case is refused too.
  const Row rows[] = {
      {"exactly 3,600 s", [](Capability&, int64_t&) {}, true},
      {"3,599 s", [](Capability& c, int64_t&) { c.expires_at = account::format_rfc3339_utc(T + 3599); }, false},
      {"3,601 s", [](Capability& c, int64_t&) { c.expires_at = account::format_rfc3339_utc(T + 3601); }, false},
      {"refresh_after equal to server_time",
       [](Capability& c, int64_t&) { c.refresh_after = c.server_time; }, false},
      {"refresh_after equal to expires_at", [](Capability& c, int64_t&) { c.refresh_after = c.expires_at; }, false},
      {"refresh_after one second after server_time",
       [](Capability& c, int64_t&) { c.refresh_after = account::format_rfc3339_utc(T + 1); }, true},
      {"instants with other offsets",
       [](Capability& c, int64_t&) {
         // Two hours ahead of UTC, so this is T once the fraction is dropped. Rounding .999 up
         // would give T + 1, leave a lifetime of 3,599 s and have the row refused.
         c.server_time = "2026-01-01T02:00:00.999+02:00";
         c.refresh_after = "2025-12-31T19:50:00-05:00";  // T + 3000
         // Lower-case "t" and "z" are accepted as well; this is T + 3600, exactly one hour after
         // server_time.
         c.expires_at = "2026-01-01t01:00:00z";
       },
       true},
      {"an instant that is not RFC 3339", [](Capability& c, int64_t&) { c.expires_at = "2026-01-01 01:00"; }, false},
      {"a token of exactly 16,384 bytes",
       [](Capability& c, int64_t&) { c.capability = AccountService::make_capability_token({{"sub", ALICE}}, 16384); },
       true},
      {"a token of 16,385 bytes",
       [](Capability& c, int64_t&) { c.capability = AccountService::make_capability_token({{"sub", ALICE}}, 16385); },
       false},
      {"two parts",
       [](Capability& c, int64_t&) { c.capability = c.capability.substr(0, c.capability.rfind('.')); }, false},
      {"four parts", [](Capability& c, int64_t&) { c.capability += ".extra"; }, false},
      {"one part", [](Capability& c, int64_t&) { c.capability = "abc"; }, false},
      {"a padded payload part", padded, false},
      {"a payload that is not JSON",
       [](Capability& c, int64_t&) { c.capability = "aGVhZA." + AccountService::base64url("{sub:") + ".c2ln"; }, false},
      {"\"sub\" missing", with_payload({{"user", ALICE}}), false},
      {"\"sub\" a number", with_payload({{"sub", 42}}), false},
      {"\"sub\" another user's id", with_payload({{"sub", BOB}}), false},
      {"\"sub\" in other letter case", with_payload({{"sub", "6F1C2B9E-3D4A-4F5B-8C6D-7E8F9A0B1C2D"}}), false},
      {"a payload that is not an object", with_payload(nlohmann::json::array({ALICE})), false},
      {"version 2", [](Capability& c, int64_t&) { c.version = 2; }, false},
      {"an older session generation", [](Capability& c, int64_t&) { c.session_generation = 4; }, false,
       "[native-auth] capability rejected reason=generation_mismatch local=5 remote=4"},
      {"a newer session generation", [](Capability& c, int64_t&) { c.session_generation = 6; }, false,
       "[native-auth] capability rejected reason=generation_mismatch local=5 remote=6"},
      {"now one second before expires_at", [](Capability&, int64_t& now) { now = T + 3599; }, true},
      {"now at expires_at", [](Capability&, int64_t& now) { now = T + 3600; }, false},
  };
  for (const auto& row : rows) {
    // Built anew for each row, so that a change made by one row cannot reach the next.
    Capability c;
    c.version = 1;
    c.capability = AccountService::make_capability_token({{"sub", ALICE}, {"jti", 1}});
    c.session_generation = 5;
    c.server_time = account::format_rfc3339_utc(T);
    c.refresh_after = account::format_rfc3339_utc(T + 3000);
    c.expires_at = account::format_rfc3339_utc(T + 3600);
    int64_t now = T;
    // Must come after the good values are filled in, which would otherwise overwrite the change.
    row.change(c, now);

    // Capturing starts just before the call, so the lines compared below belong to this row alone.
    testkit::CapturedStderr err;
    auto times = capability_times(c, session_of(ALICE, 5), now);
    EXPECT_EQ(times.ok(), row.accepted) << row.name;
    if (times.ok()) {
      EXPECT_EQ(times->expires_at, T + 3600) << row.name;
    } else {
      // Every refusal gives the caller the same code. Only the two generation rows also expect a
      // line on standard error, which carries both numbers.
      EXPECT_EQ(times.error().code, "invalid_auth_response") << row.name;
    }
    const auto lines = err.lines();
    if (row.log.empty()) {
      EXPECT_TRUE(lines.empty()) << row.name << ": " << err.text();
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{row.log}) << row.name;
    }
  }
}

// Here the local clock runs 20 s ahead of the service. The delay is refresh_after less
// server_time, (T + 2980) - (T - 20) = 3000; measured from the local time T it would come to 2980.
// expires_at is passed on as the absolute instant, without correction.
TEST(CapabilityTimesTest, TheRefreshDelayIsCountedFromTheServiceClock) {
  Capability c;
  c.version = 1;
  c.capability = AccountService::make_capability_token({{"sub", ALICE}});
  c.session_generation = 1;
  c.server_time = account::format_rfc3339_utc(T - 20);
  c.refresh_after = account::format_rfc3339_utc(T + 2980);
  c.expires_at = account::format_rfc3339_utc(T + 3580);
  auto times = capability_times(c, session_of(ALICE, 1), T);
  ASSERT_TRUE(times.ok());
  EXPECT_EQ(times->refresh_delay_s, 3000);
  EXPECT_EQ(times->expires_at, T + 3580);
}

TEST(Rfc3339Test, ReadsAnyOffsetToWholeUtcSeconds) {
  struct Row {
    const char* text;
    std::optional<int64_t> want;
  };
  // A space may stand for the "T", and a lower-case "z" is read, but an offset needs its colon, a
  // decimal point needs digits after it, and nothing may follow the offset. Fractions are cut off,
  // not rounded: .999999 still gives T.
  const Row rows[] = {
      {"2026-01-01T00:00:00Z", T},
      {"2026-01-01T00:00:00.999999Z", T},
      {"2026-01-01T01:30:00+01:30", T},
      {"2025-12-31T23:59:59-00:00", T - 1},
      {"2026-01-01 00:00:00z", T},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second counts as :59
      {"1970-01-01T00:00:00Z", 0},
      {"2025-02-29T12:00:00Z", std::nullopt},  // not a leap year
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},  // no offset
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00+0100", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(account::parse_rfc3339(row.text), row.want) << row.text;
  // 3,661 s is one hour, one minute and one second, so each field of the output must carry its own
  // 1.
  EXPECT_EQ(account::format_rfc3339_utc(T + 3661), "2026-01-01T01:01:01Z");
  EXPECT_EQ(account::parse_rfc3339(account::format_rfc3339_utc(1709208000)), 1709208000);
}

// ---- fetching against the loopback account service ----

class CapabilityFetchTest : public accounttest::SignedInTest {
 protected:
  // The generation passed here is not the session's: the default 0 also serves tests whose session
  // is at generation 1 or 2. It belongs to the sign-in state that a sign-out moves on.
  common::Result<account::native_auth::CapabilityGrant> fetch(uint64_t generation = 0) {
    return account::native_auth::capability(*state_, generation, settings().service);
  }
};

TEST_F(CapabilityFetchTest, AsksWithTheCredentialAndDeviceIdAndCachesTheBoundCapability) {
  sign_in();
  testkit::CapturedTraces err;
  auto grant = fetch();
  ASSERT_TRUE(grant.ok()) << grant.error().code;
  EXPECT_EQ(grant->session.user.id, ALICE);
  EXPECT_EQ(grant->capability.capability, service_.issued_capabilities().at(0));
  // No session was held: it was asked for first, then the capability.
  EXPECT_EQ(traces(err), (std::vector<std::string>{"operation=session status=200 code=ok",
                                                    "operation=capability status=200 code=ok"}));

  const auto seen = service_.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  // The session request comes first because none was held, which puts the capability request at
  // index 1.
  const auto& request = seen[1];
  EXPECT_EQ(request.header("authorization"), "Bearer " + credential_);
  const std::string device_id = testkit::read_file(testkit::data_dir_in(home_.path()) / account::DEVICE_ID_FILE);
  // Compared as text, so the order of the members and the absence of spaces count too.
  EXPECT_EQ(request.body, R"({"deviceId":")" + device_id + R"(","platform":"macos"})");
  EXPECT_EQ(request.header("content-type"), "application/json");

  auto entry = cached();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user_id, ALICE);
  // The entry is valid until refresh_after, T + 3000, and not until the capability expires.
  EXPECT_EQ(entry->valid_until, T + 3000);
  ASSERT_TRUE(held_session());
  EXPECT_EQ(held_session()->user.id, ALICE);
  // The token appears in no line.
  EXPECT_EQ(err.text().find(grant->capability.capability), std::string::npos);
}

TEST_F(CapabilityFetchTest, TheCacheServesUntilRefreshAfterAndNotAtIt) {
  sign_in();
  hold_session();
  auto first = fetch();
  ASSERT_TRUE(first.ok()) << first.error().code;
  ASSERT_EQ(capability_requests(), 1u);

  // The clock now reads T + 2999, the last second at which the cache may answer; the request count
  // has to stay at 1.
  clock_->advance(2999s);  // valid_until - 1
  auto again = fetch();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->capability.capability, first->capability.capability);
  EXPECT_EQ(capability_requests(), 1u);

  clock_->advance(1s);  // valid_until
  auto renewed = fetch();
  ASSERT_TRUE(renewed.ok()) << renewed.error().code;
  EXPECT_NE(renewed->capability.capability, first->capability.capability);
  EXPECT_EQ(capability_requests(), 2u);
  // The second capability was issued at T + 3000 and is again good for 3,000 s, which gives T +
  // 6000.
  EXPECT_EQ(cached()->valid_until, T + 3000 + 3000);
}

TEST_F(CapabilityFetchTest, TheServiceClockMayBeThirtySecondsBehindOrFiveAhead) {
  struct Row {
    int64_t offset_s;
    bool accepted;
  };
  // The offset is service time less local time, and both ends are included: +5 and -30 pass, +6
  // and -31 do not.
  const Row rows[] = {{5, true}, {-30, true}, {6, false}, {-31, false}, {0, true}};
  sign_in();
  for (const auto& row : rows) {
    {
      // Without this, the capability accepted at +5 would answer the -30 row from the cache, and
      // the new offset would never be tried.
      std::lock_guard<std::mutex> lock(state_->control_lock);
      state_->control.capability.reset();
    }
    service_.set_capability_terms({.server_time_offset_s = row.offset_s});
    testkit::CapturedStderr err;
    auto grant = fetch();
    EXPECT_EQ(grant.ok(), row.accepted) << row.offset_s;
    const bool logged = err.text().find("[native-auth] capability rejected reason=clock_skew\n") != std::string::npos;
    EXPECT_EQ(logged, !row.accepted) << row.offset_s << ": " << err.text();
    if (!row.accepted) {
      EXPECT_EQ(grant.error().code, "invalid_auth_response");
      // A capability refused for skew must not be stored, or the next fetch would hand it out
      // unchecked.
      EXPECT_FALSE(cached()) << row.offset_s;
    }
  }
}

TEST_F(CapabilityFetchTest, ARetryable409RefreshesTheSessionOnceAndAsksAgain) {
  struct Row {
    const char* name;
    // Used up in order; once the queue is empty the service's own issuer answers. One queued 409
    // therefore means that the second request succeeds.
    std::vector<ScriptedReply> capability_replies;  // queued before the issuer answers
    std::optional<ScriptedReply> refresh_reply;
    std::string code;  // empty: success
    size_t capability_requests;
    size_t refresh_requests;
  };
  // Takes JSON rather than a bool so that a row can send the string "true", which must not count
  // as true. A discarded value leaves the member out altogether, which null would not do.
  const auto conflict = [](nlohmann::json retryable) {
    nlohmann::json body = {{"error", "session_refresh_required"}};
    if (!retryable.is_discarded()) body["retryable"] = retryable;
    return ScriptedReply::json(409, body);
  };
  const nlohmann::json absent(nlohmann::json::value_t::discarded);
  nlohmann::json bob_session = AccountService::session_members({.id = BOB});
  bob_session["version"] = 1;
  // One refresh is the limit: after two conflicts in a row the fetch gives up with 2 capability
  // requests and 1 refresh. When the refresh itself fails or names another user, the capability is
  // not asked for again, so its count stays at 1.
  const Row rows[] = {
      {"retryable true", {conflict(true)}, std::nullopt, "", 2, 1},
      {"retryable false", {conflict(false)}, std::nullopt, "native_auth_unavailable", 1, 0},
      {"retryable missing", {conflict(absent)}, std::nullopt, "native_auth_unavailable", 1, 0},
      {"retryable the string \"true\"", {conflict("true")}, std::nullopt, "native_auth_unavailable", 1, 0},
      {"twice in a row", {conflict(true), conflict(true)}, std::nullopt, "native_auth_unavailable", 2, 1},
      {"a refreshed session of another user", {conflict(true)}, ScriptedReply::json(200, bob_session),
       "invalid_auth_response", 1, 1},
      {"a refresh answered 401", {conflict(true)}, ScriptedReply::json(401, {{"error", "invalid_session"}}),
       "reauth_required", 1, 1},
      {"a refresh answered 503", {conflict(true)}, ScriptedReply::json(503, {{"error", "upstream_unavailable"}}),
       "native_auth_unavailable", 1, 1},
      {"a public code", {ScriptedReply::json(429, {{"error", "rate_limited"}})}, std::nullopt, "rate_limited", 1, 0},
      {"401", {ScriptedReply::json(401, {{"error", "whatever"}})}, std::nullopt, "reauth_required", 1, 0},
      {"a 200 without the members", {ScriptedReply::json(200, nlohmann::json::object())}, std::nullopt,
       "invalid_auth_response", 1, 0},
  };
  sign_in();
  for (const auto& row : rows) {
    // The counts checked at the end of the loop are per row, so requests of earlier rows have to
    // go.
    service_.server().clear_requests();
    // Puts back the same starting session, whatever an earlier row's refresh left behind.
    hold_session();
    {
      std::lock_guard<std::mutex> lock(state_->control_lock);
      state_->control.capability.reset();
    }
    for (const auto& reply : row.capability_replies) service_.server().enqueue("POST", "/api/capability", reply);
    if (row.refresh_reply) service_.server().enqueue("POST", "/api/session/refresh", *row.refresh_reply);
    auto grant = fetch();
    if (row.code.empty()) {
      EXPECT_TRUE(grant.ok()) << row.name << ": " << grant.error().code;
    } else {
      // Stops the test here on an unexpected success, because the next line reads error().
      ASSERT_FALSE(grant.ok()) << row.name;
      EXPECT_EQ(grant.error().code, row.code) << row.name;
      EXPECT_FALSE(cached()) << row.name;
    }
    EXPECT_EQ(capability_requests(), row.capability_requests) << row.name;
    EXPECT_EQ(requests_to("POST", "/api/session/refresh"), row.refresh_requests) << row.name;
  }
}

TEST_F(CapabilityFetchTest, ANewerGenerationIsReconciledWithAFreshSession) {
  sign_in(ALICE, /*generation=*/2);  // the service is at generation 2
  hold_session(ALICE, 1);            // the program still holds 1
  // The capability arrives with generation 2 while 1 is held, so the session is read once more.
  // Both then say 2, and the new session and the capability are kept.
  auto grant = fetch();
  ASSERT_TRUE(grant.ok()) << grant.error().code;
  EXPECT_EQ(grant->session.generation, 2u);
  EXPECT_EQ(held_session()->generation, 2u);
  EXPECT_EQ(requests_to("GET", "/api/session"), 1u);
  EXPECT_EQ(cached()->capability.session_generation, 2u);
}

TEST_F(CapabilityFetchTest, AReconciliationThatDoesNotMatchIsRefused) {
  sign_in(ALICE, 2);
  hold_session(ALICE, 1);
  service_.set_capability_terms({.session_generation = 3});  // the session says 2
  testkit::CapturedStderr err;
  auto grant = fetch();
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error().code, "invalid_auth_response");
  EXPECT_NE(err.text().find("[native-auth] capability rejected reason=session_reconciliation\n"), std::string::npos);
  // Three generations are in play: 1 held, 2 in the session read again and 3 in the capability. As
  // 2 and 3 differ, neither the new session nor the capability is stored.
  EXPECT_EQ(held_session()->generation, 1u);
  EXPECT_FALSE(cached());
}

TEST_F(CapabilityFetchTest, AnOlderGenerationIsAMismatch) {
  sign_in(ALICE, 2);
  hold_session(ALICE, 2);
  service_.set_capability_terms({.session_generation = 1});
  testkit::CapturedStderr err;
  auto grant = fetch();
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error().code, "invalid_auth_response");
  EXPECT_NE(err.text().find("[native-auth] capability rejected reason=generation_mismatch local=2 remote=1\n"),
            std::string::npos);
  // Only a newer remote generation leads to reading the session again; an older one is refused
  // outright.
  EXPECT_EQ(requests_to("GET", "/api/session"), 0u);
}

TEST_F(CapabilityFetchTest, ASignOutDuringTheRequestCancelsAndLeavesControlAsItWas) {
  sign_in();
  hold_session();
  auto grant = overtaken("/api/capability", [this] { move_auth_generation(); }, [this] { return fetch(); });
  // The request did go out, so the cancellation comes from noticing the moved generation
  // afterwards and not from a check before asking.
  EXPECT_EQ(capability_requests(), 1u);
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error().code, "login_cancelled");
  EXPECT_FALSE(cached());
  EXPECT_EQ(held_session()->generation, 1u);
}

TEST_F(CapabilityFetchTest, NothingStoredMeansReauthWithoutARequest) {
  auto grant = fetch();
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error().code, "reauth_required");
  // With no credential stored, the answer is given locally and the service hears nothing.
  EXPECT_EQ(service_.server().request_count(), 0u);
}

TEST_F(CapabilityFetchTest, ARefusedCapabilityCanBeDroppedSoTheNextFetchAsksAgain) {
  sign_in();
  hold_session();
  auto first = fetch();
  ASSERT_TRUE(first.ok());
  // Only the token that is named may be dropped. A caller reporting an old refusal thus cannot
  // throw away a capability fetched since.
  EXPECT_FALSE(account::native_auth::forget_capability(*state_, "another-token"));
  EXPECT_TRUE(cached());
  EXPECT_TRUE(account::native_auth::forget_capability(*state_, first->capability.capability));
  EXPECT_FALSE(cached());
  // The clock has not moved, so the first capability would still have been served had it not been
  // dropped.
  auto second = fetch();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->capability.capability, first->capability.capability);
  EXPECT_EQ(capability_requests(), 2u);
}

TEST_F(CapabilityFetchTest, ReadsTheReplyStrictlyAndIgnoresExtraMembers) {
  sign_in();
  hold_session();
  // Taken straight from the issuer, so the scripted replies differ from a valid one only by what
  // is added to them.
  auto base = service_.issue_capability(ALICE, 1);
  auto with_extra = base;
  with_extra["region"] = "eu";
  service_.server().enqueue("POST", "/api/capability", ScriptedReply::json(200, with_extra));
  auto grant = fetch();
  ASSERT_TRUE(grant.ok()) << grant.error().code;

  // A member given twice makes the reply unreadable, whatever the values.
  {
    // The capability just accepted is cached and would answer the next fetch, leaving the queued
    // reply unread.
    std::lock_guard<std::mutex> lock(state_->control_lock);
    state_->control.capability.reset();
  }
  std::string twice = base.dump();
  // Inserted as text right after the opening brace, since a JSON object in memory cannot hold the
  // same key twice.
  twice.insert(1, R"("version":1,)");
  service_.server().enqueue("POST", "/api/capability", ScriptedReply::text(200, "application/json", twice));
  auto repeated = fetch();
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().code, "invalid_auth_response");
}

}  // namespace
