// The auxiliary callback receiver over real sockets. It runs on a free port
// here (the fixed one would collide between tests running at once); the
// address it answers and the URL it records follow the port it got.
#include "account/auth_callback_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "account/callback_listener.h"
#include "host/runtime.h"
#include "loopback_browser.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using account::native_auth::REJECTION_RESPONSE;
using accounttest::RawClient;

// Starts the auxiliary receiver on a free port, talks to it through raw sockets and checks the
// answers, the announced URL and the one kept for take_url. The finished and announce callbacks
// write ended_ and announced_ under mu_, and wait_ended compares the ends with the successful
// starts. A test calls start first, since host and the clients depend on port_. TearDown must see
// the receiver ended before the members its callbacks use are destroyed.
class AuthCallbackServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<account::auth_callback::Receiver> receiver_ = std::make_shared<account::auth_callback::Receiver>();

  void TearDown() override {
    receiver_->stop();
    wait_ended();
    (void)receiver_->take_url();
    host::runtime::shutdown();  // refused connections may still be finishing
  }

  // Starts a receiver on a free port; its address, or the error's message.
  common::Result<std::string> start(std::chrono::milliseconds wait_limit = 30s,
                                    account::native_auth::ConnectionBudgets connection = {}) {
    account::auth_callback::ReceiverSettings settings;
    settings.port = 0;
    settings.wait_limit = wait_limit;
    settings.clock = clock_;
    settings.connection = connection;
    // Captures the fixture by pointer, so it must have run before the fixture goes away; that is
    // why TearDown stops the receiver and then waits.
    settings.finished = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      ++ended_;
      cv_.notify_all();
    };
    auto address = receiver_->start(
        [this](const std::string& url) {
          std::lock_guard<std::mutex> lock(mu_);
          announced_.push_back(url);
        },
        settings);
    if (address) {
      // Counts successful starts alone. A failed one has no end to report, and counting it would
      // make wait_ended run into its deadline.
      ++started_;
      auto split = accounttest::split_loopback(*address);
      port_ = split ? split->port : 0;
    }
    return address;
  }

  bool wait_ended(std::chrono::milliseconds deadline = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counters let one fixture start the receiver repeatedly: after a second start, started_ is 2
    // and the first end no longer satisfies the wait. With nothing started, 0 >= 0 returns at
    // once. The deadline runs in real time, not on clock_.
    return cv_.wait_for(lock, deadline, [&] { return ended_ >= started_; });
  }
  std::vector<std::string> announced() {
    std::lock_guard<std::mutex> lock(mu_);
    return announced_;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  uint16_t port_ = 0;
  int started_ = 0;
  std::mutex mu_;  // guards ended_ and announced_
  std::condition_variable cv_;
  int ended_ = 0;
  std::vector<std::string> announced_;
};

TEST_F(AuthCallbackServerTest, RefusesWhatIsNotACallbackAndAnswersTheFirstCallbackWithThePage) {
  auto address = start();
  ASSERT_TRUE(address.ok()) << address.error().message;
  EXPECT_EQ(*address, "http://" + host() + "/auth/callback");

  struct Row {
    const char* name;
    std::string bytes;
    bool close_after = false;
  };
  // Holds both a plain slash and an escaped %2F, so decoding or re-encoding the target would show
  // in the recorded URL.
  const std::string target = "/auth/callback?code=4/0Ab-x%2Fy&state=s1";
  const std::vector<Row> rows = {
      {"another path", accounttest::callback_head(host(), "/favicon.ico")},
      {"a longer path", accounttest::callback_head(host(), "/auth/callbacks?x=1")},
      {"a foreign Host", "GET " + target + " HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"no Host", "GET " + target + " HTTP/1.1\r\nAccept: */*\r\n\r\n"},
      {"POST", "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"},
      {"a fragment", accounttest::callback_head(host(), target + "#x")},
      {"an empty request", "", true},
      {"a head cut short", "GET " + target + " HTTP/1.1\r\nHost: " + host(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client(port_);
    ASSERT_TRUE(client.send(row.bytes));
    // Closes just the sending side: the receiver sees the end of the input, and the client can
    // still read its answer.
    if (row.close_after) client.shutdown_write();
    EXPECT_EQ(client.read_to_end(3s).value_or("<nothing in time>"), REJECTION_RESPONSE);
  }
  // The eight refusals neither announced nor stored a URL, and the same start goes on to serve the
  // real callback below.
  EXPECT_TRUE(announced().empty());
  EXPECT_FALSE(receiver_->take_url().has_value());

  RawClient browser(port_);
  ASSERT_TRUE(browser.send(accounttest::callback_head(host(), target)));
  auto page = browser.read_to_end(5s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", 0), 0u);
  EXPECT_NE(page->find("Signed in successfully"), std::string::npos);
  EXPECT_NE(page->find("Go back"), std::string::npos);
  // Skips the four bytes of the blank line, so the rest of the page is the body. The search below
  // includes the line end after the number; without it, a length of 12 would also match 123.
  const size_t body_at = page->find("\r\n\r\n") + 4;
  EXPECT_NE(page->find("Content-Length: " + std::to_string(page->size() - body_at) + "\r\n"), std::string::npos);

  // The browser may have its page before the receiver has finished, so the end is awaited before
  // the port is checked.
  ASSERT_TRUE(wait_ended());
  const std::string want = "http://" + host() + target;  // the target exactly as sent
  EXPECT_EQ(announced(), std::vector<std::string>{want});
  EXPECT_EQ(receiver_->take_url(), want);
  // take_url hands the URL over once; a second call finds nothing.
  EXPECT_FALSE(receiver_->take_url().has_value());
  // One callback per start: the port is closed now.
  EXPECT_TRUE(accounttest::refused(port_));
}

TEST_F(AuthCallbackServerTest, ASilentClientNeitherHoldsThePortNorGetsThePage) {
  // A short limit for a silent client: the real 2 s has a test of its own.
  ASSERT_TRUE(start(30s, {.head_budget = 50ms}).ok());
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read_to_end(4s).value_or("<nothing in time>"), REJECTION_RESPONSE);
  // Still waiting for a real callback.
  RawClient browser(port_);
  // No query is needed here: this receiver records the target as it is, while the sign-in listener
  // refuses a callback without one.
  ASSERT_TRUE(browser.send(accounttest::callback_head(host(), "/auth/callback")));
  auto page = browser.read_to_end(5s);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Signed in successfully"), std::string::npos);
  // Read straight after the page without wait_ended, so the URL has to be stored by the time the
  // page is complete.
  EXPECT_EQ(receiver_->take_url(), "http://" + host() + "/auth/callback");
}

TEST_F(AuthCallbackServerTest, APortInUseIsReportedAndTheWaitingReceiverEndsByItsLimitOrAStop) {
  // Something else holds a port: the start reports it with the system's words.
  auto holder = account::native_auth::LoopbackListener::bind_port(0);
  ASSERT_TRUE(holder.ok());
  account::auth_callback::ReceiverSettings taken;
  taken.port = holder->port();
  // Calls the receiver directly and not through the fixture's start, because it needs the occupied
  // port; holder stays alive and keeps that port bound. started_ remains 0, so the rows below
  // count correctly.
  auto refused = receiver_->start(nullptr, taken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("auth callback port unavailable: Address already in use", 0), 0u)
      << refused.error().message;

  struct Row {
    const char* name;
    std::chrono::milliseconds limit;
    bool stop;
  };
  // Both rows use the same receiver, so the second also shows that it can be started again after
  // running out of time.
  const Row rows[] = {{"the time limit", 300ms, false}, {"a stop at exit", 30s, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(start(row.limit).ok());
    if (row.stop) {
      receiver_->stop();
    } else {
      // The limit runs out on the App's clock.
      ASSERT_TRUE(testkit::eventually([&] {
        // Each try moves the clock by the whole limit and then just looks, with a 0 ms wait,
        // whether the end was reported.
        clock_->advance(row.limit);
        return wait_ended(0ms);
      }));
    }
    ASSERT_TRUE(wait_ended());
    EXPECT_TRUE(accounttest::refused(port_));
    EXPECT_TRUE(announced().empty());
  }
}

}  // namespace
