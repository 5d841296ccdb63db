/*
 * Checks how replies from the account service are turned into values, error codes and trace lines.
 * Table tests cover the pure text and code mappings first. The reader tests then queue one
 * scripted reply on a loopback TLS service, send one request through a client that trusts that
 * service's CA, and compare both the returned result and the single trace line. The two readers
 * differ on purpose: one returns any well-formed JSON reply whatever its status, the other refuses
 * by status before it touches the body. The rest covers when a CA may come from the environment,
 * how revocation is bounded in time, and which base addresses are accepted.
 */
#include "account/service_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "support/account_service.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using account::native_auth::ServiceClient;
using account::native_auth::ServiceSettings;
using testkit::ScriptedReply;

// The match is on exact bytes, so capitals and surrounding spaces fail. Right after
// "application/json" the value must end or continue with ";", which rules out both "jsonx" and a
// space before the semicolon. What follows the semicolon may be empty or hold a tab, but a control
// byte such as \x01 or a non-ASCII byte fails the whole value.
TEST(ContentTypeTest, OnlyExactlyApplicationJsonWithOptionalParametersPasses) {
  struct Row {
    const char* value;
    bool ok;
  };
  const Row rows[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=utf-8", true},
      {"application/json;", true},
      {"application/json;\tq=1", true},
      {"", false},
      {"text/html", false},
      {"text/html; charset=utf-8", false},
      {"Application/JSON", false},
      {"APPLICATION/JSON", false},
      {" application/json", false},
      {"application/json ", false},
      {"application/json ; charset=utf-8", false},
      {"application/jsonx", false},
      {"application/problem+json", false},
      {"application/json; charset=\xC3\xA9", false},
      {"application/json; a=\x01", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(account::native_auth::is_json_content_type(r.value), r.ok) << "\"" << r.value << "\"";
  }
}

// Each reply is mapped twice. The public code comes from a fixed set, and the diagnostic code also
// keeps some names the public one hides: "not_found" is native_auth_unavailable in public and
// stays not_found in the diagnostic. "invalid_session" becomes reauth_required in both.
TEST(ReplyCodeTest, ErrorMemberMapsToPublicAndDiagnosticCodes) {
  struct Row {
    nlohmann::json reply;
    const char* public_code;
    const char* diagnostic_code;
  };
  // Matching is exact, so a capital or a leading space leads to the fallback. So do a number, a
  // null, a missing member and a reply that is an array, none of which may throw.
  const Row rows[] = {
      {{{"error", "invalid_request"}}, "invalid_request", "invalid_request"},
      {{{"error", "request_too_large"}}, "request_too_large", "request_too_large"},
      {{{"error", "reauth_required"}}, "reauth_required", "reauth_required"},
      {{{"error", "invalid_session"}}, "reauth_required", "reauth_required"},
      {{{"error", "account_forbidden"}}, "account_forbidden", "account_forbidden"},
      {{{"error", "account_conflict"}}, "account_conflict", "account_conflict"},
      {{{"error", "account_rate_limited"}}, "account_rate_limited", "account_rate_limited"},
      {{{"error", "account_rejected"}}, "account_rejected", "account_rejected"},
      {{{"error", "account_unavailable"}}, "account_unavailable", "account_unavailable"},
      {{{"error", "rate_limited"}}, "rate_limited", "rate_limited"},
      {{{"error", "invalid_recipient"}}, "invalid_recipient", "invalid_recipient"},
      {{{"error", "share_limit"}}, "share_limit", "share_limit"},
      {{{"error", "Rate_Limited"}}, "native_auth_unavailable", "native_auth_unavailable"},
      {{{"error", " rate_limited"}}, "native_auth_unavailable", "native_auth_unavailable"},
      {{{"error", 429}}, "native_auth_unavailable", "native_auth_unavailable"},
      {{{"error", nullptr}}, "native_auth_unavailable", "native_auth_unavailable"},
      {{{"message", "rate_limited"}}, "native_auth_unavailable", "native_auth_unavailable"},
      {nlohmann::json::array({"rate_limited"}), "native_auth_unavailable", "native_auth_unavailable"},
      {{{"error", "not_found"}}, "native_auth_unavailable", "not_found"},
      {{{"error", "auth_unavailable"}}, "native_auth_unavailable", "auth_unavailable"},
      {{{"error", "upstream_unavailable"}}, "native_auth_unavailable", "upstream_unavailable"},
      {{{"error", "session_refresh_required"}}, "native_auth_unavailable", "session_refresh_required"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(account::native_auth::public_code(r.reply), r.public_code) << r.reply.dump();
    EXPECT_EQ(account::native_auth::diagnostic_code(r.reply), r.diagnostic_code) << r.reply.dump();
  }
}

TEST(TraceTextTest, ElapsedTimeIsTruncatedToWholeMilliseconds) {
  using std::chrono::nanoseconds;
  // 1,999,999,999 ns is 1999.999999 ms and prints as 1999; rounding would give 2000. Below,
  // 999,999 ns is just short of 1 ms and prints as 0.
  EXPECT_EQ(account::native_auth::trace_text("session", nanoseconds(1'999'999'999), "200", "ok"),
            "operation=session status=200 code=ok ms=1999");
  EXPECT_EQ(account::native_auth::trace_text("account/sync_notes", nanoseconds(999'999), "none", "transport_timeout"),
            "operation=account/sync_notes status=none code=transport_timeout ms=0");
}

// The readers against a loopback service.
class ServiceReaderTest : public ::testing::Test {
 protected:
  // Builds a client that trusts the loopback service through its own CA file. The time budget can
  // be shortened so that a test of a slow service ends quickly.
  ServiceClient client(int64_t total_timeout_ms = 12000) {
    ServiceSettings s;
    s.base_url = service_.base_url();
    s.ca_file = service_.ca_file().string();
    s.total_timeout_ms = total_timeout_ms;
    auto c = account::native_auth::http(s);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }

  // The one trace line written, without its timestamp; empty when not exactly one.
  static std::string only_trace(const testkit::CapturedTraces& err) {
    // The captured part stops at "ms=", because the elapsed number is real time and changes from
    // run to run. The expected strings in the tables therefore end in "ms=".
    static const std::regex LINE(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[native-auth\] (operation=.* ms=)\d+$)");
    auto lines = err.lines();
    // Any other number of lines, like a malformed line below, comes back as a text that equals no
    // expected trace, so the caller's comparison fails and shows what was written.
    if (lines.size() != 1) return "lines: " + std::to_string(lines.size()) + " " + err.text();
    std::smatch m;
    if (!std::regex_match(lines[0], m, LINE)) return "malformed: " + lines[0];
    return m[1].str();
  }

  // GoogleTest builds a new fixture for each test, so recorded requests and queued replies start
  // empty. The request counts below rely on that.
  testkit::AccountService service_;
};

// A reply counts as read when it is JSON within the limit, whatever its status: a 500 with a JSON
// body still returns a value. Failures give the caller one of two coarse codes, while the trace
// names the exact cause.
TEST_F(ServiceReaderTest, BoundedReplyTracesThePreciseReasonAndReportsTheCoarseCode) {
  const nlohmann::json value = {{"ok", true}};
  struct Row {
    const char* name;
    ScriptedReply reply;
    const char* result;  // "ok" or the error code
    std::string trace;   // without the elapsed number
  };
  // Takes the reply by value and returns the changed copy, so a row can adjust one property
  // inline. The change is `auto` because each lambda has a type of its own.
  auto with = [](ScriptedReply r, auto change) {
    change(r);
    return r;
  };
  // The content type is judged before the body, so the HTML page is invalid_content_type and not
  // invalid_json. The limit is inclusive: 4096 bytes pass, 4097 do not. A chunked reply announces
  // no length, so the reader has to count: after four pieces it has 4000 bytes, and the fifth
  // takes it to 5000. A 2xx traces "ok", other statuses their diagnostic code, which for the 302
  // is the fallback as its body has no "error". Once a status has arrived it is traced even if the
  // body breaks off.
  const Row rows[] = {
      {"200 JSON", ScriptedReply::json(200, value), "ok", "operation=probe status=200 code=ok ms="},
      {"JSON with a charset", with(ScriptedReply::json(201, value), [](auto& r) { r.content_type = "application/json; charset=utf-8"; }),
       "ok", "operation=probe status=201 code=ok ms="},
      {"500 with a diagnostic error", ScriptedReply::json(500, {{"error", "upstream_unavailable"}}), "ok",
       "operation=probe status=500 code=upstream_unavailable ms="},
      {"429 with a public error", ScriptedReply::json(429, {{"error", "rate_limited"}}), "ok",
       "operation=probe status=429 code=rate_limited ms="},
      {"302 is returned, not followed",
       with(ScriptedReply::json(302, value), [](auto& r) { r.headers.push_back({"Location", "/elsewhere"}); }), "ok",
       "operation=probe status=302 code=native_auth_unavailable ms="},
      {"HTML error page", ScriptedReply::text(502, "text/html", "<html>bad gateway</html>"), "invalid_auth_response",
       "operation=probe status=502 code=invalid_content_type ms="},
      {"no content type", with(ScriptedReply::json(200, value), [](auto& r) { r.content_type.reset(); }),
       "invalid_auth_response", "operation=probe status=200 code=invalid_content_type ms="},
      {"capitalised type", with(ScriptedReply::json(200, value), [](auto& r) { r.content_type = "Application/Json"; }),
       "invalid_auth_response", "operation=probe status=200 code=invalid_content_type ms="},
      {"two content types",
       with(ScriptedReply::json(200, value), [](auto& r) { r.headers.push_back({"Content-Type", "text/html"}); }),
       "invalid_auth_response", "operation=probe status=200 code=invalid_content_type ms="},
      {"exactly the limit", ScriptedReply::json_of_size(200, value, 4096), "ok",
       "operation=probe status=200 code=ok ms="},
      {"one byte over the limit", ScriptedReply::json_of_size(200, value, 4097), "invalid_auth_response",
       "operation=probe status=200 code=response_too_large ms="},
      {"over the limit in chunks",
       with(ScriptedReply::json_of_size(200, value, 9000), [](auto& r) { r.chunked = true, r.piece_bytes = 1000; }),
       "invalid_auth_response", "operation=probe status=200 code=response_too_large ms="},
      {"not JSON", ScriptedReply::text(200, "application/json", "{\"ok\":"), "invalid_auth_response",
       "operation=probe status=200 code=invalid_json ms="},
      {"empty body", ScriptedReply::text(200, "application/json", ""), "invalid_auth_response",
       "operation=probe status=200 code=invalid_json ms="},
      {"repeated member", ScriptedReply::text(200, "application/json", R"({"a":1,"a":2})"), "invalid_auth_response",
       "operation=probe status=200 code=invalid_json ms="},
      {"body cut short", with(ScriptedReply::json(200, value), [](auto& r) { r.drop_after_body_bytes = 3; }),
       "native_auth_unavailable", "operation=probe status=200 code=transport_body ms="},
      {"no response", with(ScriptedReply::json(200, value), [](auto& r) { r.drop_without_reply = true; }),
       "native_auth_unavailable", "operation=probe status=none code=transport_failed ms="},
  };
  for (const auto& r : rows) {
    // Each round queues one reply and sends one request that uses it up, so nothing is left over
    // to answer the next row.
    service_.server().enqueue("POST", "/api/probe", r.reply);
    auto c = client();
    auto req = c.request("POST", "/api/probe");
    // Created just before the call, so that the one line it may hold is the one from this read.
    testkit::CapturedTraces err;
    auto got = account::native_auth::bounded_reply(c, req, "probe", 4096);
    const std::string trace = only_trace(err);
    if (std::string(r.result) == "ok") {
      ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().code;
      EXPECT_EQ(got->status, r.reply.status) << r.name;
      // The expected value is parsed from the scripted body itself, which also covers the padded
      // reply of exactly 4096 bytes.
      EXPECT_EQ(got->value, nlohmann::json::parse(r.reply.body)) << r.name;
    } else {
      ASSERT_FALSE(got.ok()) << r.name;
      EXPECT_EQ(got.error().code, r.result) << r.name;
      EXPECT_EQ(got.error().message, r.result) << r.name << ": the front end sees the message";
    }
    EXPECT_EQ(trace, r.trace) << r.name;
  }
}

// The TLS handshake fails, so no HTTP request reaches the server and its count stays 0. The trace
// says transport_connect here, unlike transport_failed for a connection that opened but brought no
// reply.
TEST_F(ServiceReaderTest, BoundedReplyWithoutAnyConnectionTracesStatusNone) {
  ServiceSettings s;
  s.base_url = service_.base_url();
  s.ca_file = testkit::TlsTestCa().ca_file().string();  // a CA that did not sign the server: no TLS session
  auto c = account::native_auth::http(s);
  ASSERT_TRUE(c.ok());
  testkit::CapturedTraces err;
  auto got = account::native_auth::bounded_reply(*c, c->request("GET", "/api/probe"), "probe", 4096);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "native_auth_unavailable");
  EXPECT_EQ(only_trace(err), "operation=probe status=none code=transport_connect ms=");
  EXPECT_EQ(service_.server().request_count(), 0u);
}

// SSL_CERT_FILE replaces the trust store only for a test run: in a person's
// run (no test-control token) the configured service is checked against the
// system's store, so the test CA does not vouch for the loopback service.
TEST_F(ServiceReaderTest, TheEnvironmentNamesACaOnlyWhileTheTestChannelIsOpen) {
  struct Row {
    const char* name;
    std::optional<std::string> token;
    bool trusted;
  };
  // Being set is not enough for the token: one that is too short leaves the channel closed, just
  // like none at all.
  const Row rows[] = {
      {"a person's run", std::nullopt, false},
      {"a token too short to open the channel", "short", false},
      {"a test run", "sorvane-test-token-0123456789", true},
  };
  // Names the right CA in every row, so the token is the only thing that varies and the only
  // possible reason for a different outcome.
  testkit::ScopedEnv cert_file("SSL_CERT_FILE", service_.ca_file().string());
  testkit::ScopedEnv token("SORVANE_TEST_CONTROL_TOKEN");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.token) {
      token.set(*r.token);
    } else {
      token.unset();
    }
    // Must come after the token has been set or removed, because the environment decides here
    // whether ca_file is filled. Only the address is replaced afterwards, so the connection below
    // is made with the trust this call chose.
    ServiceSettings s = ServiceSettings::configured();
    EXPECT_EQ(s.ca_file, r.trusted ? service_.ca_file().string() : "");
    s.base_url = service_.base_url();
    auto c = account::native_auth::http(s);
    ASSERT_TRUE(c.ok());
    // Queued only for the trusted row. The others fail before a request is sent and would leave
    // the reply waiting for a later row.
    if (r.trusted) service_.server().enqueue("GET", "/api/probe", ScriptedReply::json(200, {{"ok", true}}));
    testkit::CapturedTraces err;
    auto got = account::native_auth::bounded_reply(*c, c->request("GET", "/api/probe"), "probe", 4096);
    EXPECT_EQ(got.ok(), r.trusted) << err.text();
    if (!r.trusted) {
      EXPECT_EQ(only_trace(err), "operation=probe status=none code=transport_connect ms=");
    }
  }
}

// The status is judged first, then the content type, then the size. A 401 is reauth_required even
// as HTML, and any other status outside the 2xx range tested here is native_auth_unavailable.
TEST_F(ServiceReaderTest, TypedReaderRefusesBeforeReadingTheBody) {
  // Every refusal here carries a body far over the limit: reading it would
  // report "invalid_auth_response" instead.
  const nlohmann::json huge = {{"error", "invalid_session"}, {"pad", std::string(10000, 'p')}};
  struct Row {
    const char* name;
    ScriptedReply reply;
    const char* code;
  };
  auto with = [](ScriptedReply r, auto change) {
    change(r);
    return r;
  };
  // The 200 rows get past the status check and fail one step later each: on the type, on the 4096
  // byte limit, and on a body that breaks off. The last returns transport_body to the caller,
  // where bounded_reply would put it only in the trace and return native_auth_unavailable.
  const Row rows[] = {
      {"401", ScriptedReply::json(401, huge), "reauth_required"},
      {"401 as HTML", ScriptedReply::text(401, "text/html", std::string(10000, 'h')), "reauth_required"},
      {"403", ScriptedReply::json(403, huge), "native_auth_unavailable"},
      {"302", with(ScriptedReply::json(302, huge), [](auto& r) { r.headers.push_back({"Location", "/x"}); }),
       "native_auth_unavailable"},
      {"500", ScriptedReply::json(500, huge), "native_auth_unavailable"},
      {"200 as HTML", ScriptedReply::text(200, "text/html", "<html></html>"), "invalid_auth_response"},
      {"200 over the limit", ScriptedReply::json(200, huge), "invalid_auth_response"},
      {"200 cut short", with(ScriptedReply::json(200, {{"a", 1}}), [](auto& r) { r.drop_after_body_bytes = 2; }),
       "transport_body"},
  };
  for (const auto& r : rows) {
    service_.server().enqueue("GET", "/api/typed", r.reply);
    auto c = client();
    auto got = account::native_auth::json_reply_body(c, c.request("GET", "/api/typed"), 4096);
    ASSERT_FALSE(got.ok()) << r.name;
    EXPECT_EQ(got.error().code, r.code) << r.name;
  }
}

TEST_F(ServiceReaderTest, RevokeSendsTheCredentialAndIgnoresTheReply) {
  const std::string credential = service_.issue_credential(testkit::AccountService::session_members(
      {.id = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d"}));
  testkit::CapturedTraces err;
  account::native_auth::revoke(client(), credential);
  // The call hands back no result to check, so its effect is read from the service, and then from
  // the one request it recorded.
  EXPECT_TRUE(service_.is_revoked(credential));
  auto seen = service_.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/auth/logout");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + credential);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(err.text(), "") << "revocation is not traced";

  // An unreachable service: revoke still returns, within the budget.
  service_.server().enqueue("POST", "/auth/logout", [] {
    auto r = ScriptedReply::json(200, {});
    r.delay = 5s;
    return r;
  }());
  // Measured in real time. The reply takes 5 s and the budget is 100 ms, so a revoke that waited
  // for the reply would break the 3 s bound, while a slow machine still has ample room above the
  // budget.
  const auto start = std::chrono::steady_clock::now();
  account::native_auth::revoke(client(/*total_timeout_ms=*/100), credential);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The scheme is refused when the client is built, before any request exists, and with the same
// coarse code that a failed connection gives.
TEST(ServiceClientTest, OnlyAnHttpsBaseAddressBuildsAClient) {
  ServiceSettings s;
  s.base_url = "http://127.0.0.1:1";
  testkit::CapturedStderr err;
  auto c = account::native_auth::http(s);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, "native_auth_unavailable");
}

}  // namespace
