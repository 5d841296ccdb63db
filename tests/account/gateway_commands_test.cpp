// The gateway's commands through the real program: a page over the bridge,
// the loopback account service and cloud API named in the environment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/loopback_app.h"

namespace {

using namespace std::chrono_literals;
using testkit::AccountService;

const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

class GatewayCommandsTest : public testkit::LoopbackAppTest {
 protected:
  // Only stores the credential. No session is installed and nothing is sent until a command needs
  // it, which is why has_session() is still false right afterwards.
  void sign_in() { store_credential(ALICE); }

  bool has_session() { return invoke("has_account_session")["data"] == true; }

  // Counts at the service and not in the program, so it shows whether an answer came from the
  // cache.
  size_t capability_requests() {
    size_t n = 0;
    for (const auto& r : service_.server().requests()) n += r.path == "/api/capability" ? 1 : 0;
    return n;
  }
};

TEST_F(GatewayCommandsTest, PreparingDictationInstallsTheGatewayAndClearingForgetsIt) {
  sign_in();
  EXPECT_FALSE(has_session());

  // Two at once from the page: one capability request, both answered null.
  const auto a = page_->send_invoke("native_auth_prepare_dictation");
  // Sent before the first reply is awaited, so that the two commands can overlap. A single request
  // at the service shows that they shared one capability.
  const auto b = page_->send_invoke("native_auth_prepare_dictation");
  auto first = page_->wait_reply(a, 20s);
  auto second = page_->wait_reply(b, 20s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["ok"], true) << *first;
  EXPECT_TRUE((*first)["data"].is_null());
  EXPECT_EQ((*second)["ok"], true) << *second;
  EXPECT_EQ(capability_requests(), 1u);
  EXPECT_TRUE(has_session());

  // Kept so that replies and output can be searched for it further down.
  const std::string token = service_.issued_capabilities().at(0);
  // Output of the other process arrives in its own time, so the test waits for the line instead of
  // reading once.
  auto line = app_->process().wait_for_stdout(
      [](const std::string& l) { return l.find("[AccountGate] config updated") != std::string::npos; }, 5s);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("mint_target=Cloudflare api_url=" + cloud_.maker_url() + " capability=present"),
            std::string::npos)
      << *line;
  // A routine trace: on standard output at debug level, never on standard error.
  EXPECT_TRUE(app_->process().wait_for_stdout(
      [](const std::string& l) { return l.find("operation=prepare_dictation status=- code=ok ms=") != std::string::npos; },
      5s));
  EXPECT_EQ(app_->process().stderr_text().find("code=ok"), std::string::npos) << app_->process().stderr_text();

  // The bootstrap answers what a page may know of the capability, not the token.
  auto bootstrap = invoke("native_auth_capability_bootstrap");
  ASSERT_EQ(bootstrap["ok"], true) << bootstrap;
  EXPECT_EQ(bootstrap["data"]["version"], 1);
  EXPECT_EQ(bootstrap["data"]["session_generation"], 1);
  EXPECT_TRUE(bootstrap["data"]["expires_at"].is_string());
  EXPECT_FALSE(bootstrap["data"].contains("capability"));
  // Searches the whole reply, so the token would be found under a different member name too.
  EXPECT_EQ(bootstrap.dump().find(token), std::string::npos);
  EXPECT_EQ(capability_requests(), 1u);  // from the cache

  EXPECT_TRUE(invoke("clear_account_gate")["data"].is_null());
  EXPECT_FALSE(has_session());
  // Checked last, so that the output of preparing, bootstrapping and clearing is all covered.
  EXPECT_EQ(app_->process().stdout_text().find(token), std::string::npos);
  EXPECT_EQ(app_->process().stderr_text().find(token), std::string::npos);
}

TEST_F(GatewayCommandsTest, PreparingWithoutASignInAnswersTheCode) {
  auto reply = invoke("native_auth_prepare_dictation");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "reauth_required");
  EXPECT_FALSE(has_session());
  // The missing credential is noticed before anything is sent, and the failure installs no session
  // either.
  EXPECT_EQ(service_.server().request_count(), 0u);
}

TEST_F(GatewayCommandsTest, AHandedInConfigurationMustNameTheProgramsOwnServices) {
  struct Row {
    const char* name;
    nlohmann::json config;
    std::string error;  // empty: accepted
    // Whether a session exists once the row has run. The rows share one program, so what one of
    // them installs is still there for the next.
    bool session_after;
  };
  const std::string prefix = "invalid argument \"config\" for command update_account_gate: ";
  // The order matters. The refused rows come first and must leave no session behind; the cloud
  // functions row then installs one, and the empty configuration, although accepted, has to remove
  // it again. Run first, that last row would find nothing to remove and prove nothing.
  const Row rows[] = {
      {"a fractional expiry", {{"expiresAt", 1.5}}, prefix + "key \"expiresAt\": expected a whole number, got 1.5",
       false},
      {"plain http",
       {{"nativeBroker", true}, {"userId", ALICE}, {"sorvaneApiUrl", "http://127.0.0.1:1"}, {"sorvaneCapability", "c"}},
       prefix + "key \"sorvaneApiUrl\": expected an https address without user info, query or fragment", false},
      {"another host",
       {{"nativeBroker", true}, {"userId", ALICE}, {"sorvaneApiUrl", "https://evil.example"}, {"sorvaneCapability", "c"}},
       prefix + "key \"sorvaneApiUrl\": this address is not one of the program's services", false},
      {"a user id that is a path",
       {{"supabaseUrl", cloud_.functions_url()}, {"anonKey", "a"}, {"accessToken", "t"}, {"userId", "../../x"}},
       prefix + "key \"userId\": expected a UUID", false},
      {"the cloud functions", {{"supabaseUrl", cloud_.functions_url()}, {"anonKey", "a"}, {"accessToken", "t"}, {"userId", ALICE}},
       "", true},
      {"an empty configuration", nlohmann::json::object(), "", false},
  };
  for (const auto& row : rows) {
    auto reply = invoke("update_account_gate", {{"config", row.config}});
    if (row.error.empty()) {
      EXPECT_EQ(reply["ok"], true) << row.name << ": " << reply;
    } else {
      // Compared in full, because the message has to name the command, the argument and the key at
      // fault.
      EXPECT_EQ(reply["error"], row.error) << row.name;
    }
    EXPECT_EQ(has_session(), row.session_after) << row.name;
  }
}

}  // namespace
