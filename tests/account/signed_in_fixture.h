// A signed-in user against the loopback account service and cloud API, with
// a hand-moved clock: the shared fixture of the session query, capability,
// gateway, preparation and account operation tests.
//
//   class MyTest : public accounttest::SignedInTest {};
//   TEST_F(MyTest, ...) {
//     sign_in();                                   // credential in the keychain, session at the service
//     auto done = account::native_auth::prepare_dictation(nullptr, state_, 0, settings());
//     EXPECT_EQ(gateway_->user_id(), ALICE);
//   }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/native_auth.h"
#include "account/preparation.h"
#include "account/secure_store.h"
#include "platform/sim/keychain_sim.h"
#include "host/write_fault_testing.h"
#include "sim_keychain.h"
#include "support/account_service.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/held_replies.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace accounttest {

using namespace std::chrono_literals;

inline constexpr const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
inline constexpr const char* BOB = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

class SignedInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_env_.emplace("HOME", home_.str());
    accounttest::reset_sim();
    common::http::ClientOptions options;
    options.ca_file = service_.ca_file().string();
    options.connect_timeout_ms = 5000;
    gateway_->set_client_options(options);
    service_.set_clock([clock = clock_] { return clock->now(); });
    cloud_.set_capability_check([this](const std::string& token) { return service_.is_issued_capability(token); });
  }

  void TearDown() override {
    accounttest::reset_sim();
    home_env_.reset();
  }

  account::native_auth::PreparationSettings settings(std::chrono::milliseconds budget = 10s) const {
    account::native_auth::PreparationSettings s;
    s.service.base_url = service_.base_url();
    s.service.ca_file = service_.ca_file().string();
    s.maker_api_url = cloud_.maker_url();
    s.budget = budget;
    return s;
  }

  // Issues a credential for `user` at the service and stores it in the keychain.
  std::string sign_in(const std::string& user = ALICE, uint64_t generation = 1) {
    credential_ = service_.issue_credential(testkit::AccountService::session_members({.id = user}, generation));
    accounttest::sim().keychain().put(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT, credential_);
    return credential_;
  }
  // The session the program holds, as a session query would have left it.
  void hold_session(const std::string& user = ALICE, uint64_t generation = 1) {
    auto session = account::read_session(testkit::AccountService::session_members({.id = user}, generation));
    ASSERT_TRUE(session.ok());
    std::lock_guard<std::mutex> lock(state_->control_lock);
    state_->control.session = *session;
  }
  std::optional<account::Session> held_session() {
    std::lock_guard<std::mutex> lock(state_->control_lock);
    return state_->control.session;
  }
  std::optional<account::CachedCapability> cached() {
    std::lock_guard<std::mutex> lock(state_->control_lock);
    return state_->control.capability;
  }
  // What a sign-in, sign-out or cancellation does to running work.
  void move_auth_generation() {
    std::lock_guard<std::mutex> lock(state_->control_lock);
    state_->auth_generation.fetch_add(1);
  }

  size_t requests_to(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : service_.server().requests()) {
      if (r.method == method && r.path == path) ++n;
    }
    return n;
  }
  size_t capability_requests() { return requests_to("POST", "/api/capability"); }

  // The trace lines written, without timestamp and elapsed time; any other
  // line as it is.
  static std::vector<std::string> traces(const testkit::CapturedTraces& err) {
    static const std::regex LINE(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[native-auth\] (operation=\S+ status=\S+ code=\S+) ms=\d+$)");
    std::vector<std::string> out;
    for (const auto& line : err.lines()) {
      std::smatch m;
      out.push_back(std::regex_match(line, m, LINE) ? m[1].str() : line);
    }
    return out;
  }

  // Runs `call` while the next reply to `path` at the account service is
  // held; once its request is in, `change` runs, then the reply goes out: a
  // change that overtakes a request in flight, with no delay to guess.
  template <typename Call>
  auto overtaken(const std::string& path, const std::function<void()>& change, Call call) {
    testkit::HeldReplies held(service_.server(), path, 1);
    std::thread overtaking([&] {
      if (held.wait_held(1)) change();
      held.release();
    });
    auto result = call();
    overtaking.join();
    return result;
  }

  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5s) {
    return testkit::eventually(done, deadline);
  }

  // A sign-in state on the simulated keychain and browser opener, the hand-moved clock (or
  // `clock`) and the fixture's gateway, whose account changes the fixture records.
  std::shared_ptr<account::NativeAuthState> make_state(std::shared_ptr<platform::Clock> clock = nullptr) {
    auto state = std::make_shared<account::NativeAuthState>(account::keychain_store(sim_keychain()),
                                                            clock ? std::move(clock) : clock_, gateway_,
                                                            sim_url_opener());
    std::weak_ptr<account::NativeAuthState> weak = state;
    // Background work may announce after the test ended: the record outlives the fixture.
    state->set_account_listener([record = announcements_, weak](const ipc::AccountChange& change) {
      // Listeners run with every account lock released: another thread can take them.
      bool free = false;
      if (auto live = weak.lock()) {
        free = std::async(std::launch::async, [&live] {
                 std::unique_lock<std::mutex> storage(live->storage_lock, std::try_to_lock);
                 std::unique_lock<std::mutex> control(live->control_lock, std::try_to_lock);
                 return storage.owns_lock() && control.owns_lock();
               }).get();
      }
      std::lock_guard<std::mutex> lock(record->mu);
      record->changes.push_back(change.user_id);
      if (!free) ++record->under_lock;
    });
    return state;
  }
  // The account changes announced so far (a user id, or nothing for none).
  std::vector<std::optional<std::string>> announced() {
    std::lock_guard<std::mutex> lock(announcements_->mu);
    EXPECT_EQ(announcements_->under_lock, 0u) << "an account change was announced with an account lock held";
    return announcements_->changes;
  }

  // The test's simulated desktop (its keychain holds the credential).
  platform::sim::SimDesktop& sim() { return accounttest::sim(); }
  // A new desktop for the rest of the test, every facility back at its
  // defaults, and a sign-in state on it.
  void fresh_desktop() {
    accounttest::reset_sim();
    state_ = make_state();
  }

  testkit::TempDir home_;
  std::optional<testkit::ScopedEnv> home_env_;
  testkit::AccountService service_;
  testkit::CloudApi cloud_{service_.ca()};
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<account::GatewayState> gateway_ = std::make_shared<account::GatewayState>();
  struct Announcements {
    std::mutex mu;
    std::vector<std::optional<std::string>> changes;
    size_t under_lock = 0;
  };
  std::shared_ptr<Announcements> announcements_ = std::make_shared<Announcements>();
  std::shared_ptr<account::NativeAuthState> state_ = make_state();
  std::string credential_;
};

}  // namespace accounttest
