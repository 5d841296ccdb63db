// Browser sign-in and sign-out against the loopback account service: the
// shared fixture of their tests. The "browser" is the test itself: it takes
// the address the simulated opener recorded, follows the service's sign-in
// page to its redirect and sends the callback to the program's listener over
// a raw socket (loopback_browser.h).
//
//   class MyTest : public accounttest::SignInTest {};
//   TEST_F(MyTest, ...) {
//     const std::string id = begin();
//     auto page = browser_comes_back();          // the bytes the tab received
//     ASSERT_TRUE(wait_finished());
//     EXPECT_EQ(events().at(0)["status"], "signedIn");
//   }
#pragma once

#include <condition_variable>
#include <mutex>
#include <regex>

#include "account/sign_in.h"
#include "account/sign_out.h"
#include "host/runtime.h"
#include "loopback_browser.h"
#include "platform/paths.h"
#include "signed_in_fixture.h"

namespace accounttest {

class SignInTest : public SignedInTest {
 protected:
  void TearDown() override {
    // No login task may outlive the test waiting for a browser, and no
    // background work (a preparation after a sign-in, a revocation) may still
    // run when the test's objects go away: the pools finish what runs.
    account::native_auth::cancel_login(*state_, nullptr);
    if (started_) wait_finished();
    host::runtime::shutdown();
    SignedInTest::TearDown();
  }

  account::native_auth::LoginSettings login_settings(std::chrono::milliseconds callback_wait = 20s) {
    account::native_auth::LoginSettings s;
    s.preparation = settings();
    s.callback_wait = callback_wait;
    s.finished = [this](const common::Status& outcome) {
      std::lock_guard<std::mutex> lock(mu_);
      finished_.push_back(outcome ? std::string("ok") : outcome.error().code);
      cv_.notify_all();
    };
    s.replaced_settled = [this](bool revoked) {
      std::lock_guard<std::mutex> lock(mu_);
      settled_.push_back(revoked);
      cv_.notify_all();
    };
    return s;
  }

  account::native_auth::StatusSink sink() {
    return [this](const account::native_auth::AuthStatus& status) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(nlohmann::json::parse(account::native_auth::auth_status_json(status).dump()));
    };
  }

  // Starts an attempt; "" when the command failed (its code in *error).
  std::string begin(const std::string& provider = "google", std::chrono::milliseconds callback_wait = 20s,
                    std::string* error = nullptr) {
    auto id = account::native_auth::begin_login(nullptr, state_, provider, sink(), login_settings(callback_wait));
    if (!id) {
      if (error) *error = id.error().code;
      return {};
    }
    started_ = true;
    return *id;
  }

  // The address the opener was asked to open for the latest attempt.
  std::optional<std::string> opened_address(size_t count = 1) {
    auto& opener = sim().url_opener();
    if (!eventually([&] { return opener.opened().size() >= count; })) return std::nullopt;
    return opener.opened().at(count - 1);
  }

  // The loopback redirect address inside a sign-in address.
  static std::optional<LoopbackTarget> listener_of(const std::string& address) {
    static const std::regex REDIRECT(R"(redirectUri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fauth%2Fcallback$)");
    std::smatch m;
    if (!std::regex_search(address, m, REDIRECT)) return std::nullopt;
    return LoopbackTarget{static_cast<uint16_t>(std::stoi(m[1].str())), "/auth/callback"};
  }

  // Plays the browser: the service's sign-in page, its redirect, the
  // callback. The bytes the tab received, or nothing.
  std::optional<std::string> browser_comes_back(size_t attempt = 1) {
    auto address = opened_address(attempt);
    if (!address) return std::nullopt;
    auto location = sign_in_redirect(*address, service_.ca_file().string());
    if (!location) return std::nullopt;
    auto loopback = split_loopback(*location);
    if (!loopback) return std::nullopt;
    RawClient tab(loopback->port);
    if (!tab.send(callback_head("127.0.0.1:" + std::to_string(loopback->port), loopback->target))) {
      return std::nullopt;
    }
    return tab.read_to_end(30s);
  }

  // True once `count` login tasks have ended.
  bool wait_finished(size_t count = 1, std::chrono::milliseconds deadline = 20s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, deadline, [&] { return finished_.size() >= count; });
  }
  // Whether the credential each completed sign-in replaced was revoked, once
  // `count` of them have decided; nothing when they have not in time.
  std::optional<std::vector<bool>> wait_replaced_settled(size_t count = 1, std::chrono::milliseconds deadline = 20s) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, deadline, [&] { return settled_.size() >= count; })) return std::nullopt;
    return settled_;
  }
  std::vector<std::string> finished() {
    std::lock_guard<std::mutex> lock(mu_);
    return finished_;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

  std::optional<std::string> stored_credential() {
    return sim().keychain().stored(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT);
  }
  std::filesystem::path data_dir() { return *platform::app_data_dir(); }

  std::mutex mu_;  // guards events_, finished_ and settled_
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> finished_;
  std::vector<bool> settled_;  // per completed sign-in: its replaced credential revoked
  bool started_ = false;
};

}  // namespace accounttest
