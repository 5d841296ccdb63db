// The loopback receiver of a browser sign-in, over real sockets: what it
// refuses and how, what it hands over, and its sign-in pages.
#include "account/callback_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "account/callback_page.h"
#include "account/codes.h"
#include "host/runtime.h"
#include "loopback_browser.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using account::native_auth::callback_code;
using account::native_auth::ConnectionBudgets;
using account::native_auth::LoopbackListener;
using account::native_auth::ReceivedCallback;
using account::native_auth::REJECTION_RESPONSE;
using accounttest::RawClient;

// The state that callback_code expects throughout these tests; valid_target puts it into the
// query. The wrong-state row drops the first character and appends an A, which keeps 43 characters
// of the same alphabet, so the comparison has to refuse it and not a check of length or form.
const std::string STATE = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";  // 43 base64url characters

// A listener served by wait_for_callback on a thread of its own, its wait
// and budgets on the test's clock (and in real time).
class CallbackListenerTest : public ::testing::Test {
 protected:
  // Binds a port, then hands the listener to a thread that runs wait_for_callback; the result
  // comes back through outcome_. A second start in one test needs the earlier thread joined first:
  // it uses *receiver_, which is replaced here, and assigning to a std::thread that is still
  // joinable terminates the program.
  void start(std::chrono::milliseconds wait = 30s, ConnectionBudgets budgets = {}) {
    auto listener = LoopbackListener::bind_ephemeral();
    ASSERT_TRUE(listener.ok());
    // Read before the listener is moved into the task. The requests built by head and the matcher
    // both use host_, so the port must be known by then.
    port_ = listener->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    auto signal = account::make_cancel_signal();
    ASSERT_TRUE(signal.ok());
    sender_.emplace(std::move(signal->sender));
    receiver_.emplace(std::move(signal->receiver));
    const platform::TimeLimit limit(clock_.get(), wait);  // from now, not from when the thread gets going
    // The task owns the listener, and the lambda is mutable so that it can move it on into the
    // wait. Limit and budgets are copied, since start returns while the thread is still running.
    std::packaged_task<common::Result<ReceivedCallback>()> task(
        [this, l = std::move(*listener), limit, budgets]() mutable {
          const std::string host = host_;
          return account::native_auth::wait_for_callback(
              std::move(l), [host](std::string_view head) { return callback_code(head, host, STATE); }, *receiver_,
              limit, budgets);
        });
    // The future has to be taken before the task is moved into the thread, because a moved-from
    // packaged_task has no state to give one from.
    outcome_ = task.get_future();
    waiter_ = std::thread(std::move(task));
  }

  void TearDown() override {
    // Cancelling comes first so that the join does not sit out the full wait. The join must
    // happen, as destroying a joinable std::thread terminates the program.
    if (sender_) sender_->cancel();
    if (waiter_.joinable()) waiter_.join();
    // Connections still open when a wait ended are finished on the blocking pool.
    host::runtime::shutdown();
  }

  std::string head(const std::string& target) { return accounttest::callback_head(host_, target); }
  std::string valid_target(const std::string& code = "abc") { return "/auth/callback?code=" + code + "&state=" + STATE; }

  // The outcome, once the waiter has ended (nothing while it still waits).
  std::optional<common::Result<ReceivedCallback>> outcome(std::chrono::milliseconds deadline) {
    // An empty result means still waiting, which is different from a wait that ended in an error.
    // get empties the future, so after a result this must not be called again until the next
    // start.
    if (outcome_.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return outcome_.get();
  }

  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  uint16_t port_ = 0;
  std::string host_;
  std::optional<account::CancelSender> sender_;
  std::optional<account::CancelReceiver> receiver_;
  std::future<common::Result<ReceivedCallback>> outcome_;
  std::thread waiter_;
};

TEST_F(CallbackListenerTest, EveryMalformedRequestGetsTheBadRequestAnswerAndTheWaitGoesOn) {
  start();
  struct Row {
    const char* name;
    std::string bytes;
    bool close_after = false;  // the client stops sending after these bytes
  };
  const std::string h = host_;
  const std::string v = valid_target();
  // The rows start from a valid request and spoil it. %2B decodes to a plus, which a code may not
  // contain, though escapes as such are allowed: a%62c is accepted further down. The 8,300-byte
  // padding has no blank line after it and the client stays open, so the size alone must bring the
  // answer.
  const std::vector<Row> rows = {
      {"POST", "POST " + v + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n"},
      {"HTTP/1.0", "GET " + v + " HTTP/1.0\r\nHost: " + h + "\r\n\r\n"},
      {"a fourth request-line part", "GET " + v + " HTTP/1.1 x\r\nHost: " + h + "\r\n\r\n"},
      {"two spaces after the method", "GET  " + v + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n"},
      {"another path", head("/auth/other?code=abc&state=" + STATE)},
      {"a longer path", head("/auth/callbacks?code=abc&state=" + STATE)},
      {"no query", head("/auth/callback")},
      {"a fragment", head(v + "#top")},
      {"no Host", "GET " + v + " HTTP/1.1\r\nAccept: */*\r\n\r\n"},
      {"a Host line led by a space", "GET " + v + " HTTP/1.1\r\n Host: " + h + "\r\n\r\n"},
      {"two Host lines", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nHost: " + h + "\r\n\r\n"},
      {"Host localhost", "GET " + v + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"},
      {"Host on another port", "GET " + v + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
      {"a transfer encoding", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a content length of 5", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 5\r\n\r\n"},
      {"a header line without a colon", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nNoColonHere\r\n\r\n"},
      {"no header lines", "GET " + v + " HTTP/1.1\r\n\r\n"},
      {"the wrong state", head("/auth/callback?code=abc&state=" + STATE.substr(1) + "A")},
      {"no state", head("/auth/callback?code=abc&next=x")},
      {"a third pair", head(v + "&extra=1")},
      {"a second code", head(v + "&code=def")},
      {"a code with %2B", head("/auth/callback?code=ab%2Bc&state=" + STATE)},
      {"an empty code", head("/auth/callback?code=&state=" + STATE)},
      {"a code of 2,049 characters", head(valid_target(std::string(2049, 'a')))},
      {"a code with another character", head(valid_target("ab!c"))},
      {"bytes that are not UTF-8", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nX-Name: \xff\xfe\r\n\r\n"},
      {"a head past 8,192 bytes", "GET " + v + " HTTP/1.1\r\nHost: " + h + "\r\nX-Pad: " + std::string(8300, 'a')},
      {"a head cut short", "GET " + v + " HTTP/1.1\r\nHost: " + h, true},
      {"an empty request", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own connection to the one listener, so a row that ended the wait would
    // leave the next client without an answer.
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(row.bytes));
    // Half-closes the connection: the listener learns that no more of the head will come, and the
    // answer can still be read.
    if (row.close_after) client.shutdown_write();
    auto answer = client.read_to_end(3s);
    ASSERT_TRUE(answer.has_value()) << "no answer in time";
    EXPECT_EQ(*answer, REJECTION_RESPONSE);
    // Fixes the length independently of the constant; comparing with REJECTION_RESPONSE alone
    // would still pass if the constant itself were changed.
    EXPECT_EQ(answer->size(), 66u);
  }
  // None of them ended the wait; a valid callback still does.
  EXPECT_FALSE(outcome(0ms).has_value());
  RawClient browser(port_);
  ASSERT_TRUE(browser.send(head(valid_target("the.code_1-2"))));
  auto got = outcome(5s);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok()) << got->error().code;
  EXPECT_EQ((*got)->value, "the.code_1-2");
  // The winner's connection is handed over open and unanswered, so that the caller can choose the
  // page and send it with respond.
  EXPECT_TRUE((*got)->connection.open());
}

TEST(CallbackCodeTest, AcceptsTheVariantsABrowserMaySend) {
  const std::string host = "127.0.0.1:50123";
  struct Row {
    const char* name;
    std::string head;
    std::string want;
  };
  const std::string tail = " HTTP/1.1\r\n";
  // Calls the parser without sockets, so the port in host is arbitrary. 2,048 characters is the
  // longest code accepted; 2,049 is among the refused rows above. In the last row %62 is the
  // letter b, so a%62c must come out as abc.
  const std::vector<Row> rows = {
      {"state first", "GET /auth/callback?state=" + STATE + "&code=abc" + tail + "Host: " + host + "\r\n\r\n", "abc"},
      {"Host in capitals", "GET /auth/callback?code=abc&state=" + STATE + tail + "HOST: " + host + "\r\n\r\n", "abc"},
      {"spaces around the Host value",
       "GET /auth/callback?code=abc&state=" + STATE + tail + "Host:   " + host + "  \r\n\r\n", "abc"},
      {"a content length of 0",
       "GET /auth/callback?code=abc&state=" + STATE + tail + "Host: " + host + "\r\nContent-Length: 0\r\n\r\n",
       "abc"},
      {"a code of 2,048 characters",
       "GET /auth/callback?code=" + std::string(2048, 'Z') + "&state=" + STATE + tail + "Host: " + host + "\r\n\r\n",
       std::string(2048, 'Z')},
      {"an escaped letter in the code",
       "GET /auth/callback?code=a%62c&state=" + STATE + tail + "Host: " + host + "\r\n\r\n", "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto code = callback_code(row.head, host, STATE);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, row.want);
  }
}

TEST_F(CallbackListenerTest, ASilentClientIsRefusedAfterTwoSeconds) {
  start();
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  // A second client that arrives later is not held up by the silent one.
  RawClient late(port_);
  // Lacks a Host and a callback path, so it is refused at once. Its answer also shows that the
  // listener has already taken the silent client, which connected earlier, so the 2 s are running
  // before the clock is moved.
  ASSERT_TRUE(late.send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(late.read_to_end(1s).value_or("<nothing in time>"), REJECTION_RESPONSE);

  // The 2 s count from the accept, on the listener's clock: a moment short
  // of them the silent client still waits (the listener looks at its clock
  // every 50 ms, so three looks pass); at them it gets its 400.
  clock_->advance(1990ms);
  // nullopt means that the connection gave no complete answer in time; a connection closed without
  // a reply would give an empty string instead.
  EXPECT_EQ(silent.read_to_end(150ms), std::nullopt);
  clock_->advance(10ms);
  // 1,990 ms and 10 ms add up to the 2,000 ms limit. The 5 s here is real time, leaving the
  // listener room to notice.
  auto answer = silent.read_to_end(5s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, REJECTION_RESPONSE);
  EXPECT_FALSE(outcome(0ms).has_value());
}

TEST_F(CallbackListenerTest, OfTwoValidCallbacksOneWinsAndTheOtherIsClosedUnanswered) {
  start();
  RawClient first(port_);
  RawClient second(port_);
  // Both are connected before either sends, so the two callbacks compete. Sending order does not
  // settle which is read first, and the checks below accept either winner.
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(first.send(head(valid_target("first"))));
  ASSERT_TRUE(second.send(head(valid_target("second"))));

  auto got = outcome(5s);
  ASSERT_TRUE(got.has_value() && got->ok());
  const std::string winner = (*got)->value;
  ASSERT_TRUE(winner == "first" || winner == "second") << winner;
  (*got)->connection.respond("the page", 2s);

  const auto first_answer = first.read_to_end(4s);
  const auto second_answer = second.read_to_end(4s);
  ASSERT_TRUE(first_answer && second_answer);
  // The loser reads an empty string: its connection was closed with no bytes, neither a page nor
  // the 400 that malformed requests get.
  EXPECT_EQ(*first_answer, winner == "first" ? "the page" : "");
  EXPECT_EQ(*second_answer, winner == "second" ? "the page" : "");
  // The wait is over: later browsers find no listener.
  EXPECT_TRUE(accounttest::refused(port_));
}

TEST_F(CallbackListenerTest, CancelAndTheTimeLimitEndTheWaitAndCloseTheListener) {
  struct Row {
    const char* name;
    bool cancel;
    const char* want;
  };
  const Row rows[] = {{"cancelled", true, account::codes::LOGIN_CANCELLED},
                      {"nobody came back", false, account::codes::LOGIN_EXPIRED}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A client that is still sending its head when the time runs out is
    // finished by the same rules: it gets its 400 all the same, at the end of
    // its own limit (shortened here; the real one has a test of its own).
    start(row.cancel ? 30s : 300ms, {.head_budget = 600ms});
    // Declared outside the branch so that the connection lives until its answer is read, after the
    // wait has ended.
    std::optional<RawClient> slow;
    if (!row.cancel) {
      slow.emplace(port_);
      ASSERT_TRUE(slow->send("GET /auth/callback?code=abc"));
      // A client after it is answered once the listener has taken both.
      RawClient after(port_);
      ASSERT_TRUE(after.send("GET / HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(after.read_to_end(4s).value_or("<nothing in time>"), REJECTION_RESPONSE);
      // Reaches the 300 ms limit of the wait while the slow client, with 600 ms for its head,
      // still has time left. The outcome is therefore login expired first, and the 400 to that
      // client follows.
      clock_->advance(300ms);
    } else {
      sender_->cancel();
    }
    auto got = outcome(5s);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().code, row.want);
    // The port must be closed to newcomers as soon as the outcome is there, even while the slow
    // client is still being served.
    EXPECT_TRUE(accounttest::refused(port_));
    if (slow) {
      EXPECT_EQ(slow->read_to_end(4s).value_or("<nothing in time>"), REJECTION_RESPONSE);
    }
    // The next row calls start again, which replaces receiver_ and waiter_; both need this thread
    // to be finished.
    waiter_.join();
  }
}

TEST(CallbackPageTest, SuccessAndFailurePagesCarryTheirTextsAndExactHeaders) {
  struct Row {
    bool success;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The absent texts catch pages that mix the two variants. The colours come in pairs: #34c759 is
  // 52, 199, 89 and #ff9f0a is 255, 159, 10, so the solid and the translucent form have to change
  // together. The logo placeholder must be gone and an svg element present in its place.
  const std::vector<Row> rows = {
      {true,
       {"<title>Sorvane — Signed in</title>", "Signed in successfully",
        "Your account is connected and Sorvane is ready. You can return to the app now.", "--success: #34c759;",
        "rgba(52, 199, 89, 0.15)", "This window is no longer needed.",
        "If Sorvane is already open, you can safely close this tab or switch back to the app.", "Close window",
        "Sorvane account", "<svg"},
       {"Go back", "btn-back", "history.back", "didn't finish", "___SORVANE_LOGO_SVG___"}},
      {false,
       {"<title>Sorvane — Sign-in didn't finish</title>", "<h1>Sign-in didn't finish</h1>",
        "Sorvane couldn't finish signing you in. Return to the app and try again.", "--success: #ff9f0a;",
        "rgba(255, 159, 10, 0.15)", "You can safely close this tab. Nothing was changed in your account.",
        "Close window"},
       {"Go back", "btn-back", "history.back", "Signed in successfully", "#34c759", "rgba(52, 199, 89"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.success ? "success" : "failure");
    const std::string response = account::native_auth::callback_page(row.success);
    const size_t split = response.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Keeps the line end of the last header, two bytes past split; the body starts after the full
    // four-byte separator.
    const std::string head = response.substr(0, split + 2);
    const std::string body = response.substr(split + 4);
    // Compares the whole head, so a header that is added, missing or moved fails too.
    // Content-Length is in bytes: the dash in the title takes three in UTF-8, and a count of
    // characters would cut the page short.
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Cache-Control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
                  "'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
                  "Connection: close\r\n");
    for (const auto& text : row.present) EXPECT_NE(body.find(text), std::string::npos) << text;
    for (const auto& text : row.absent) EXPECT_EQ(body.find(text), std::string::npos) << text;
  }
  // The auxiliary receiver's page is the stored one: both buttons.
  const std::string aux = account::native_auth::auxiliary_page_body();
  // The go-back button is the difference: the sign-in pages above must not contain it, and this
  // one must.
  EXPECT_NE(aux.find("Go back"), std::string::npos);
  EXPECT_NE(aux.find("Signed in successfully"), std::string::npos);
}

}  // namespace
