/*
 * Runs the HTTP client against a scripted HTTPS server and checks both what reaches the caller and
 * what reaches the server. The fixture holds a test CA and a server built from it, client() makes
 * clients that trust that CA, and fetch() sends a request while gathering head and body into a
 * Seen. A typical test queues a reply for a method and path, fetches it, then compares the Outcome
 * or error code, the Seen and the server's own record of requests. Replies must be queued before
 * the fetch that uses them. Timing tests rely on delays in the script being far longer than the
 * limits they check.
 */
#include "common/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/sha256.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;
using common::http::Client;
using common::http::ClientOptions;
using common::http::Flow;
using common::http::Handlers;
using common::http::Outcome;
using common::http::Request;
using common::http::ResponseHead;
using testkit::ScriptedReply;

// What the handlers were given during one call. status stays 0 when no head was handed over, which
// is how the redirect test tells that a failed chain showed nothing. pieces counts calls of
// on_body, so it turns positive as soon as the first body bytes arrive.
struct Seen {
  int status = 0;
  std::string content_type;
  std::string body;
  size_t pieces = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Fills in the test CA only when the caller left ca_file empty, so that fetches from server_
  // pass certificate checks. A test that needs a client without this CA has to call Client::create
  // itself.
  Client client(ClientOptions o = {}) {
    if (o.ca_file.empty()) o.ca_file = ca_.ca_file().string();
    auto c = Client::create(o);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }

  // Sends and collects what the handlers saw.
  common::Result<Outcome> fetch(const Client& c, Request req, Seen& seen, Handlers extra = {}) {
    Handlers h = std::move(extra);
    // An on_head from the caller is kept as it is, and then status and content_type are no longer
    // filled in here. Such a handler has to record what its test wants to check.
    if (!h.on_head) {
      h.on_head = [&](const ResponseHead& head) {
        seen.status = head.status;
        auto ct = head.values("content-type");
        if (!ct.empty()) seen.content_type = std::string(ct.front());
        return Flow::Continue;
      };
    }
    // Set without a check, so an on_body passed in extra is replaced. The chunk is only a view,
    // hence the copy into body. Both lambdas refer to seen, which must outlive the call.
    h.on_body = [&](std::string_view chunk) {
      seen.body.append(chunk);
      ++seen.pieces;
      return Flow::Continue;
    };
    return c.send(req, h);
  }

  // A limit of 0 does not mean an empty body: the read timeout test passes none and still receives
  // 1024 bytes.
  Request get(const std::string& path, size_t limit = 0) { return at(server_.base_url() + path, limit); }

  static Request at(const std::string& url, size_t limit = 0) {
    Request r;
    r.url = url;
    r.max_body_bytes = limit;
    return r;
  }

  // Declared before server_ because the server is built from it. Members are destroyed in reverse
  // order, so the server also goes before its CA.
  testkit::TlsTestCa ca_;
  testkit::ScriptedHttpsServer server_{ca_};
};

// Each row queues one reply and fetches it once with a client of its own, since the total timeout
// belongs to the client while the body limit belongs to the request.
TEST_F(HttpClientTest, RepliesAreReadWithinTheirLimitsOrFailWithTheMatchingCode) {
  const std::string hundred(100, 'x');
  struct Row {
    const char* name;
    ScriptedReply reply;
    size_t limit;
    int64_t total_timeout_ms;
    std::string code;  // empty: completed
    std::string body = {};
  };
  // Takes the reply by value, changes that copy and returns it, so a row can adjust a reply in
  // place within the initialiser list.
  auto with = [](ScriptedReply r, auto change) {
    change(r);
    return r;
  };
  // The limit is inclusive: 100 bytes pass under a limit of 100 and 101 fail. In pieces of 7, the
  // 100 bytes take 15 pieces, the last of 2 bytes. A chunked reply announces no length, so the
  // excess shows only by counting: pieces of 30 reach 90 after the third and 120 with the fourth.
  // The body in pieces of 10 with 200 ms between them needs about 2 s, far beyond its budget of
  // 250 ms.
  const Row rows[] = {
      {"whole body in one piece", ScriptedReply::text(200, "text/plain", hundred), 100, 0, "", hundred},
      {"chunked in slow pieces, reassembled",
       with(ScriptedReply::text(200, "text/plain", hundred),
            [](auto& r) { r.chunked = true, r.piece_bytes = 7, r.piece_delay = 5ms; }),
       100, 0, "", hundred},
      {"one byte over the limit", ScriptedReply::text(200, "text/plain", hundred + "y"), 100, 0, "response_too_large"},
      {"over the limit in chunks",
       with(ScriptedReply::text(200, "text/plain", hundred + hundred), [](auto& r) { r.chunked = true, r.piece_bytes = 30; }),
       100, 0, "response_too_large"},
      {"body cut short of its length",
       with(ScriptedReply::text(200, "text/plain", hundred), [](auto& r) { r.drop_after_body_bytes = 40; }), 0, 0,
       "transport_body"},
      {"head slower than the whole budget", with(ScriptedReply::json(200, {}), [](auto& r) { r.delay = 3s; }), 0, 150,
       "transport_timeout"},
      {"body slower than the whole budget",
       with(ScriptedReply::text(200, "text/plain", hundred), [](auto& r) { r.piece_bytes = 10, r.piece_delay = 200ms; }),
       0, 250, "transport_timeout"},
      {"connection closed without a reply", with(ScriptedReply::json(200, {}), [](auto& r) { r.drop_without_reply = true; }),
       0, 0, "transport_failed"},
  };
  for (const auto& r : rows) {
    server_.enqueue("GET", "/r", r.reply);
    ClientOptions o;
    o.total_timeout_ms = r.total_timeout_ms;
    const auto c = client(o);
    Seen seen;
    const auto start = std::chrono::steady_clock::now();
    auto out = fetch(c, get("/r", r.limit), seen);
    const auto took = std::chrono::steady_clock::now() - start;
    // The result must be known to be a success before *out is read, and a failure before
    // out.error() is, so the first check in each branch is an ASSERT. gtest evaluates the streamed
    // message only when a check fails, which is why it may read the error there.
    if (r.code.empty()) {
      ASSERT_TRUE(out.ok()) << r.name << ": " << out.error().code << " " << out.error().message;
      EXPECT_EQ(*out, Outcome::Completed) << r.name;
      EXPECT_EQ(seen.body, r.body) << r.name;
      EXPECT_EQ(seen.status, 200) << r.name;
    } else {
      ASSERT_FALSE(out.ok()) << r.name;
      EXPECT_EQ(out.error().code, r.code) << r.name << ": " << out.error().message;
      // Bytes that came before the limit was passed may already have been handed over, so the body
      // need not be empty, but it must never exceed the limit of 100.
      if (r.code == "response_too_large") {
        EXPECT_LE(seen.body.size(), 100u) << r.name;
      }
    }
    // 2500 ms lies below the 3 s delay of the slow head, so a client that waited for that head
    // would fail here. The slow body would end in about 2 s by itself, so for that row the error
    // code is the stronger check.
    if (r.total_timeout_ms > 0) {
      EXPECT_LT(took, 2500ms) << r.name << ": the budget did not hold";
    }
  }
}

TEST_F(HttpClientTest, RequestArrivesAsGivenAndRedirectsAreNotFollowed) {
  auto redirect = ScriptedReply::json(302, {{"moved", true}});
  // Nothing is queued for /elsewhere. With default options the 302 is an ordinary completed reply,
  // handed over with its own status and body.
  redirect.headers.push_back({"Location", server_.base_url() + "/elsewhere"});
  server_.enqueue("POST", "/submit", redirect);

  Request req;
  req.method = "POST";
  req.url = server_.base_url() + "/submit?x=1";
  req.headers.push_back({"Authorization", "Bearer secret-token", true});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = R"({"a":1})";
  Seen seen;
  auto out = fetch(client(), req, seen);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, Outcome::Completed);
  EXPECT_EQ(seen.status, 302);
  EXPECT_EQ(seen.body, R"({"moved":true})");

  // Must hold before front() is called, which needs at least one recorded request.
  ASSERT_EQ(server_.request_count(), 1u) << "the redirect must not be followed";
  const auto got = server_.requests().front();
  EXPECT_EQ(got.method, "POST");
  // The reply was queued under /submit without a query, while the recorded target keeps the query
  // as sent.
  EXPECT_EQ(got.target, "/submit?x=1");
  EXPECT_EQ(got.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(got.header("content-type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then wait for the server's
  // go-ahead before sending the body.
  EXPECT_EQ(got.header("expect"), std::nullopt);
  EXPECT_EQ(got.body, R"({"a":1})");

  // A POST without a body must still state a length of 0, or the server could not tell an empty
  // body from one of unstated length. No reply is queued for /empty: any answer completes the
  // call, and only the recorded request matters. The count goes on from the first request, hence 2
  // and index 1.
  Request empty_post;
  empty_post.method = "POST";
  empty_post.url = server_.base_url() + "/empty";
  Seen ignored;
  ASSERT_TRUE(fetch(client(), empty_post, ignored).ok());
  ASSERT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.requests()[1].header("content-length"), "0");
}

TEST_F(HttpClientTest, RedirectsWhenAskedOnlyOnTheSameSchemeAndTheirHeadsStayHidden) {
  // Builds a 302 with a body of its own, "moved". Should a hop leak to the handlers, that text
  // would show up in seen.body.
  auto to = [&](std::string location) {
    auto r = ScriptedReply::text(302, "text/plain", "moved");
    r.headers.push_back({"Location", std::move(location)});
    return r;
  };
  ClientOptions follows;
  // Two hops are just allowed: /a to /b to /c succeeds after three requests. In TooMany the third
  // request brings another 302, and the call fails instead of handing that 302 over or asking a
  // fourth time.
  follows.max_redirects = 2;
  // The reply at index i is queued for the path at index i, so a case can have at most three. For
  // a failed case, status 0 and an empty body state that no head or body of a hop was shown.
  struct Case {
    std::string name;
    std::vector<ScriptedReply> replies;  // for "/a", "/b", "/c" in turn
    bool ok;
    int status;
    std::string body;
    size_t requests;
  };
  const std::string base = server_.base_url();
  // Points at the port of the same server, but with the scheme changed from https to http.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port());
  const Case cases[] = {
      {"SameScheme", {to(base + "/b"), ScriptedReply::text(200, "text/plain", "here")}, true, 200, "here", 2},
      {"TwoHops", {to(base + "/b"), to(base + "/c"), ScriptedReply::text(200, "text/plain", "far")}, true, 200, "far",
       3},
      {"TooMany", {to(base + "/b"), to(base + "/c"), to(base + "/a")}, false, 0, "", 3},
      {"ToPlainHttp", {to(plain + "/b")}, false, 0, "", 1},
  };
  for (const auto& c : cases) {
    // Request counts are compared per case, so the requests of the case before have to be dropped
    // first.
    server_.clear_requests();
    const char* paths[] = {"/a", "/b", "/c"};
    for (size_t i = 0; i < c.replies.size(); ++i) server_.enqueue("GET", paths[i], c.replies[i]);
    Seen seen;
    auto out = fetch(client(follows), get("/a"), seen);
    // EXPECT rather than ASSERT, so a failing case does not keep the later ones from running.
    EXPECT_EQ(out.ok(), c.ok) << c.name;
    if (!out.ok()) {
      EXPECT_EQ(out.error().code, "transport_failed") << c.name << ": " << out.error().message;
    }
    EXPECT_EQ(seen.status, c.status) << c.name;
    EXPECT_EQ(seen.body, c.body) << c.name;
    EXPECT_EQ(server_.request_count(), c.requests) << c.name;
  }
}

TEST_F(HttpClientTest, AReplyThatStopsArrivingEndsAfterTheReadTimeOut) {
  auto stalls = ScriptedReply::text(200, "text/plain", std::string(4096, 'x'));
  // The 4096 bytes go out in four pieces. The first arrives, then 10 s of silence begin, of which
  // the client should bear only 500 ms. So exactly 1024 bytes are seen, and the 5 s bound below
  // shows that the call did not wait for the second piece.
  stalls.piece_bytes = 1024;
  stalls.piece_delay = 10s;  // cut short when the server goes
  server_.enqueue("GET", "/slow", stalls);
  ClientOptions o;
  o.read_timeout_ms = 500;
  Seen seen;
  const auto start = std::chrono::steady_clock::now();
  auto out = fetch(client(o), get("/slow"), seen);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "transport_timeout");
  EXPECT_EQ(seen.body.size(), 1024u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Each request is wrong in one way and must be refused by the client itself. The request count is
// checked once after the loop, so a single request that got out in any row fails the test.
TEST_F(HttpClientTest, RefusesBeforeSendingWhatItMustNotSend) {
  struct Row {
    const char* name;
    Request req;
    const char* code;
  };
  Request plain = get("/x");
  plain.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  Request injected = get("/x");
  // Written out as it stands, the line break would end X-Note and make X-Injected a header of its
  // own.
  injected.headers.push_back({"X-Note", "a\r\nX-Injected: yes"});
  Request bad_name = get("/x");
  bad_name.headers.push_back({"Bad Name", "v"});
  // Two sources for one body leave open which to send. The reader returns 0 bytes, but that does
  // not matter, since the call has to be refused before anything is read.
  Request body_and_stream = get("/x");
  body_and_stream.method = "POST";
  body_and_stream.body = "x";
  body_and_stream.body_stream = common::http::BodyStream{.length = 1, .read = [](std::span<char>) {
                                                           return common::Result<size_t>(size_t(0));
                                                         }};
  // A length of 1 promises a byte, yet read is left empty, so nothing could supply it.
  Request stream_without_reader = get("/x");
  stream_without_reader.method = "PUT";
  stream_without_reader.body_stream = common::http::BodyStream{.length = 1};
  const Row rows[] = {
      {"plain http while https-only", plain, "insecure_url"},
      {"line break in a header value", injected, "invalid_request"},
      {"space in a header name", bad_name, "invalid_request"},
      {"a body and a stream", body_and_stream, "invalid_request"},
      {"a stream without a reader", stream_without_reader, "invalid_request"},
  };
  for (const auto& r : rows) {
    Seen seen;
    auto out = fetch(client(), r.req, seen);
    ASSERT_FALSE(out.ok()) << r.name;
    EXPECT_EQ(out.error().code, r.code) << r.name;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, NoConnectionToAnUntrustedOrAbsentPeer) {
  // A server whose certificate comes from a CA the client does not trust.
  testkit::TlsTestCa stranger_ca;
  testkit::ScriptedHttpsServer stranger(stranger_ca);
  Seen seen;
  // Uses at() because get() would build a URL for the fixture's server. The client trusts only the
  // fixture's CA, so the TLS handshake fails before any request is written, and the error code is
  // the same as for a refused connection.
  auto out = fetch(client(), at(stranger.base_url() + "/x"), seen);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "transport_connect") << out.error().message;
  EXPECT_EQ(stranger.request_count(), 0u) << "nothing may be sent to an unverified peer";

  // A port where nothing listens.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind() lets the system pick a free one, which getsockname() then
  // reads back. The socket never calls listen() and is closed before the fetch, so the connection
  // is refused. sin_port is in network byte order, hence ntohs() when building the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  auto refused = fetch(client(), at("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"), seen);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "transport_connect");
}

// Only ClientOptions::ca_file replaces the system store: the variables that
// OpenSSL, libcurl's own tool and other programs read are not a way in.
TEST_F(HttpClientTest, TheEnvironmentNeverReplacesTheTrustStore) {
  // SSL_CERT_DIR wants a folder of certificates named by their subject hash.
  testkit::TempDir hashed;
  {
    // The OpenSSL objects are held with their own free functions as deleters, so an ASSERT that
    // leaves the test early still releases them.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ca_.ca_file().c_str(), "r"), BIO_free);
    ASSERT_TRUE(bio);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    ASSERT_TRUE(cert);
    char name[32];
    // OpenSSL looks for a CA in such a folder by file name: the subject hash as eight hex digits,
    // then a dot and a number that tells equal hashes apart. A hash of 0x1a2b gives "00001a2b.0".
    // Under another name the certificate would not be found, and the test would pass without
    // proving anything about SSL_CERT_DIR.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
    std::filesystem::copy_file(ca_.ca_file(), hashed.path() / name);
  }
  // These three stay in scope to the end of the test, so both the client that must fail and the
  // one that must succeed run with the variables set.
  testkit::ScopedEnv cert_file("SSL_CERT_FILE", ca_.ca_file().string());
  testkit::ScopedEnv cert_dir("SSL_CERT_DIR", hashed.str());
  testkit::ScopedEnv bundle("CURL_CA_BUNDLE", ca_.ca_file().string());

  // Created directly because client() would fill in the test CA. Each variable above points to the
  // CA that signed the server's certificate, so if one were honoured, this fetch would connect.
  auto plain = Client::create(ClientOptions());  // no CA file of its own: the system store
  ASSERT_TRUE(plain.ok());
  Seen refused;
  auto out = fetch(*plain, get("/x"), refused);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "transport_connect");
  EXPECT_EQ(server_.request_count(), 0u);

  // The option still works with all of them set.
  server_.enqueue("GET", "/x", ScriptedReply::json(200, {{"ok", true}}));
  Seen seen;
  auto trusted = fetch(client(), get("/x"), seen);
  ASSERT_TRUE(trusted.ok()) << trusted.error().message;
  EXPECT_EQ(seen.body, R"({"ok":true})");
}

// Ending a call from a handler is not an error: both calls return a success, and the Outcome says
// whether the caller stopped or cancelled.
TEST_F(HttpClientTest, StopAndCancelEndTheCallWithoutReadingOn) {
  // Stop at the head: the body is never handed over.
  server_.enqueue("GET", "/page", ScriptedReply::text(500, "text/html", "<html>error</html>"));
  Seen stopped;
  Handlers stop_at_head;
  // fetch() keeps this handler in place of its own, so it has to note the status itself.
  stop_at_head.on_head = [&](const ResponseHead& head) {
    stopped.status = head.status;
    return Flow::Stop;
  };
  auto out = fetch(client(), get("/page"), stopped, stop_at_head);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, Outcome::Stopped);
  EXPECT_EQ(stopped.status, 500);
  EXPECT_EQ(stopped.body, "");

  // Cancel during a slow body: the call ends long before the body would.
  auto slow = ScriptedReply::text(200, "text/plain", std::string(40, 'z'));
  // 40 bytes in pieces of 2 make 20 pieces, and 20 times 250 ms gives the 5 s.
  slow.piece_bytes = 2;
  slow.piece_delay = 250ms;  // 5 s for the whole body
  server_.enqueue("GET", "/slow", slow);
  Seen partial;
  Handlers cancel_after_first;
  // Watches the same Seen that fetch() fills, so it turns true once the first piece has been
  // delivered. The call must then end within 2 s, with part of the body unread.
  cancel_after_first.cancelled = [&] { return partial.pieces > 0; };
  const auto start = std::chrono::steady_clock::now();
  auto cancelled = fetch(client(), get("/slow"), partial, cancel_after_first);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, Outcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(partial.body.size(), 40u);
}

// A body of `length` bytes made up as it is read (byte i is i * 7 mod 251),
// noting the size of every read.
struct MadeUpBody {
  uint64_t length;
  // Holds the room offered by each read, not the number of bytes returned.
  std::vector<size_t> reads;
  // Position of the next byte to produce. It only moves forward, so one object serves one upload.
  uint64_t at = 0;

  // The reader holds a pointer to this object, which must therefore stay in place and outlive the
  // request that uses the stream.
  common::http::BodyStream stream() {
    return {.length = length, .read = [this](std::span<char> into) -> common::Result<size_t> {
              reads.push_back(into.size());
              // The smaller of the room offered and what is left, so the last read may be short
              // and any read after it returns 0. The result never exceeds into.size(), so the cast
              // loses nothing.
              const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), length - at));
              // Byte 35 is 245 and byte 36 is 252 mod 251, which is 1. The pattern repeats every
              // 251 bytes, which does not line up with pieces sized in powers of two, so a piece
              // lost, repeated or swapped would change the hash.
              for (size_t i = 0; i < n; ++i) into[i] = static_cast<char>(((at + i) * 7) % 251);
              at += n;
              return n;
            }};
  }
  // Recomputes the bytes from the formula and does not use at, so it gives the expected hash even
  // after the stream has been read to its end.
  std::string sha256() const {
    common::Sha256 h;
    for (uint64_t i = 0; i < length; ++i) {
      const char c = static_cast<char>((i * 7) % 251);
      h.update(&c, 1);
    }
    return h.hex();
  }
};

TEST_F(HttpClientTest, AStreamedBodyGoesOutWithItsLengthInQuarterMebibytePieces) {
  server_.sink_bodies("PUT", "/upload");
  server_.sink_bodies("POST", "/upload");
  for (const uint64_t length : {uint64_t(1'000'000), uint64_t(0)}) {
    SCOPED_TRACE(length);
    server_.clear_requests();
    // A new body for each length, because at and reads carry on from earlier use.
    MadeUpBody body{length};
    Request req = get("/upload");
    req.method = length > 0 ? "PUT" : "POST";
    req.headers.push_back({"Content-Type", "application/octet-stream"});
    req.body_stream = body.stream();
    std::vector<uint64_t> sent;
    Handlers h;
    // done is a running total, so the values collected must never go down and must end at the full
    // length.
    h.on_sent = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, length);
      sent.push_back(done);
    };
    Seen seen;
    auto out = fetch(client(), req, seen, h);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(seen.status, 404);  // the server's fallback, after reading the whole body

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, req.method);
    EXPECT_EQ(requests[0].header("content-length"), std::to_string(length));
    // The length is known beforehand, so the body must go out under Content-Length and not as a
    // chunked transfer.
    EXPECT_FALSE(requests[0].header("transfer-encoding"));
    EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");  // libcurl adds none of its own
    EXPECT_TRUE(requests[0].complete);
    EXPECT_EQ(requests[0].body_bytes, length);
    EXPECT_EQ(requests[0].body_sha256, body.sha256());
    for (size_t piece : body.reads) EXPECT_LE(piece, common::http::STREAM_PIECE_BYTES);
    // An empty body has no progress to report, so on_sent must not be called at all.
    if (length == 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      // 1,000,000 bytes divided by 262,144 is about 3.8, so pieces of at most a quarter mebibyte
      // need four reads or more.
      EXPECT_GE(body.reads.size(), 4u);
      EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back(), length);
    }
  }
}

TEST_F(HttpClientTest, AStreamedBodyThatCannotBeReadFailsTheCall) {
  server_.sink_bodies("PUT", "/upload");
  struct Row {
    const char* name;
    std::function<common::Result<size_t>(std::span<char>, int)> read;  // with the read's number
  };
  const Row rows[] = {
      {"a read error", [](std::span<char> into, int n) -> common::Result<size_t> {
         // The first read fills the whole buffer and the failure comes with the second, so the
         // upload is already under way when it breaks.
         if (n > 1) return common::Error("io", "Input/output error");
         return into.size();
       }},
      {"an early end", [](std::span<char> into, int n) -> common::Result<size_t> { return n > 1 ? 0 : into.size(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int reads = 0;
    Request req = get("/upload");
    req.method = "PUT";
    // 5,000,000 bytes are far more than one piece, so a second read is needed. In the second row
    // that read returns 0 with most of the promised length still due, which has to fail just like
    // a read error.
    req.body_stream = common::http::BodyStream{
        .length = 5'000'000, .read = [&](std::span<char> into) { return row.read(into, ++reads); }};
    Seen seen;
    auto out = fetch(client(), req, seen);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, "transport_body");
    // Exactly two reads: the failed one is neither repeated nor followed by another.
    EXPECT_EQ(reads, 2);
  }
}

TEST_F(HttpClientTest, ACancelEndsAStuckUploadWithinAQuarterSecond) {
  // The server stops reading after 1 MiB: the upload fills the connection's
  // buffers and then waits for a peer that does not read.
  server_.sink_bodies("PUT", "/stuck", {.pause_after_bytes = 1 << 20, .pause = 60s});
  // 64 MiB, much more than the 1 MiB the server takes before it pauses, so the upload cannot
  // finish within the test.
  MadeUpBody body{64 << 20};
  Request req = get("/stuck");
  req.method = "PUT";
  req.body_stream = body.stream();
  // Atomic because the handlers run on the calling thread below while the test thread reads sent
  // and sets cancel.
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> cancel{false};
  Handlers h;
  h.on_sent = [&](uint64_t done, uint64_t) { sent = done; };
  h.cancelled = [&] { return cancel.load(); };
  std::atomic<bool> ended{false};
  // Written by the thread and read only after join(), so it needs no lock.
  common::Result<Outcome> out = Outcome::Completed;
  std::thread call([&] {
    Seen seen;
    out = fetch(client(), req, seen, h);
    ended = true;
  });
  // Stuck: more than the server took went out, and nothing more goes.
  EXPECT_TRUE(testkit::settles<uint64_t>([&] { return sent.load(); }, [](uint64_t n) { return n > (1u << 20); },
                                         200ms, 20s));
  const auto at = std::chrono::steady_clock::now();
  cancel = true;
  EXPECT_TRUE(testkit::eventually([&] { return ended.load(); }, 5s));
  // The wait above allows 5 s, so a slow cancel is reported here as too slow instead of as a call
  // that never ended.
  EXPECT_LT(std::chrono::steady_clock::now() - at, 250ms);
  // Destroying a thread that was not joined ends the program, so the checks between its start and
  // this line are EXPECTs, which do not leave the test early.
  call.join();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, Outcome::Cancelled);
  // Shows that the call was cut off partway and had not simply finished sending.
  EXPECT_LT(sent.load(), body.length);
}

}  // namespace
