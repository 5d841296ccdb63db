// A delivered dictation's usage step in the assembled application, against
// the loopback maker API and account service: what the windows hear when the
// record is accepted, when it has to wait in the outbox, and the drain that
// the next accepted record brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "account/account_gate.h"
#include "account/session.h"
#include "account/usage_outbox.h"
#include "dictation/dictation_state.h"
#include "dictation/usage_step.h"
#include "shell_harness.h"
#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/signed_in.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::ScriptedReply;

const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

// The program reads the account service's address once per process, so
// every test of this process shares one service.
testkit::AccountService& shared_service() {
  static auto* service = new testkit::AccountService();
  return *service;
}
constexpr uint64_t TS = 1767225600000;

class UsageRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gateway and the account service trust the test CA only with the
    // test-control token present.
    service_.server().clear_requests();
    env_.emplace_back("SORVANE_TEST_CONTROL_TOKEN", "usage-road-test-token-0123456789");
    env_.emplace_back("SSL_CERT_FILE", service_.ca_file().string());
    env_.emplace_back("SORVANE_ACCOUNT_BASE_URL", service_.base_url());
    shell_ = std::make_unique<shelltest::ShellHarness>();
    page_ = shell_->page("main");
    ASSERT_TRUE(page_);
    for (const char* e : {"usage-session-complete", "account-gate-message", "dev-log"}) page_->listen(e);
    // The bridge reads a page's frames in order: once a command sent after
    // the listen requests is answered, the page is listening.
    ASSERT_TRUE(page_->invoke("has_account_session", json::object(), 5s));

    // Signed in: the credential in the keychain, the session known, a broker configuration.
    ASSERT_TRUE(testkit::sign_in_broker(shell_->app(), shell_->sim().keychain(), service_, cloud_, ALICE));
  }
  void TearDown() override {
    page_.reset();
    shell_.reset();
  }

  // The next `count` events, in arrival order. Log lines reach the windows
  // on a path of their own, so their order against other events is not
  // fixed: callers compare sorted lists.
  std::vector<nlohmann::ordered_json> next_events(size_t count) {
    std::vector<nlohmann::ordered_json> out;
    while (out.size() < count) {
      auto text = page_->next_event_text(10s);
      if (!text) break;
      out.push_back(nlohmann::ordered_json::parse(*text));
    }
    return out;
  }
  static std::vector<std::string> names(const std::vector<nlohmann::ordered_json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string p = e["payload"].is_string() ? e["payload"].get<std::string>() : e["payload"].dump();
      // Elapsed times vary.
      const auto in = p.find(" in ");
      if (p.rfind("[Stats] Usage recording", 0) == 0 && in != std::string::npos) {
        p = p.substr(0, in) + " in Nms" + p.substr(p.find("ms (", in) + 2);
      }
      out.push_back(e["event"].get<std::string>() + " " + p);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::deque<testkit::ScopedEnv> env_;
  testkit::AccountService& service_ = shared_service();
  testkit::CloudApi cloud_{service_.ca()};
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(UsageRoadTest, AcceptedQueuedAndDrained) {
  const auto outbox = shell_->data_dir() / "usage_outbox.jsonl";
  auto step = [&](uint64_t id, size_t events) {
    dictation::record_usage_after_delivery(shell_->app(), {id, TS + 1000 * id, 45, 30000, "Notes"}, false,
                                           dictation::UsageAfter::Paste);
    return names(next_events(events));
  };

  // Accepted: the statistics and the figures reach the windows.
  EXPECT_EQ(step(1, 3), (std::vector<std::string>{
                         "dev-log [Stats] Last dictated WPM: 90 (45 words in 30.0s)",
                         "dev-log [Stats] Usage recording completed in Nms (accepted=true).",
                         R"(usage-session-complete {"session_id":1,"ts":1767225601000,"words":45,"duration_ms":30000,"app_name":"Notes","schema_version":2})"}));
  EXPECT_EQ(cloud_.usage_records().size(), 1u);

  // The maker API fails: the record waits in the outbox, the windows are told.
  cloud_.server().enqueue("POST", "/v1/usage/batch", ScriptedReply::json(500, {{"error", "boom"}}));
  EXPECT_EQ(step(2, 2), (std::vector<std::string>{
                         R"(account-gate-message {"reason":"usage_record_failed","message":"Could not record usage with your Sorvane account: the service answered with status 500"})",
                         "dev-log [Stats] Usage recording completed in Nms (accepted=false)."}));
  EXPECT_EQ(account::usage_outbox::read_lines(outbox).size(), 1u);

  // The next accepted record takes the queued one along.
  EXPECT_EQ(step(3, 3).back(),
            R"(usage-session-complete {"session_id":3,"ts":1767225603000,"words":45,"duration_ms":30000,"app_name":"Notes","schema_version":2})");
  EXPECT_FALSE(std::filesystem::exists(outbox));
  const auto records = cloud_.usage_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]["client_event_id"], "desktop-3-1767225603000");
  EXPECT_EQ(records[2]["client_event_id"], "desktop-2-1767225602000");
  // Every delivery was mirrored to the account, the drained one included.
  size_t mirrored = 0;
  for (const auto& r : service_.server().requests()) mirrored += r.path == "/api/account/record_usage_event";
  EXPECT_EQ(mirrored, 4u);
}

}  // namespace
