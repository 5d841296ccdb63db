// One Assistant request in the assembled application, against the loopback
// maker API and cloud functions: what is sent, what comes back, and what the
// developer log says (lengths, never the words).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "account/account_gate.h"
#include "assistant/command_mode.h"
#include "shell_harness.h"
#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/ip_location_service.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace cm = assistant::command_mode;

// ALICE is the account every test signs in with; BOB only appears as the owner of saved details
// that are not hers.
const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
const char* BOB = "0b7d9f4e-1a2c-4e3b-9d8f-6a5b4c3d2e1f";

// The program reads the account service's address once per process.
testkit::AccountService& shared_service() {
  // Created on first use and never deleted, so the address read once stays valid for every later
  // test in the process.
  static auto* service = new testkit::AccountService();
  return *service;
}

class AssistantRequestTest : public ::testing::Test {
 protected:
  // `profile_owner`: the account My Details were saved under.
  void start(bool broker, const char* profile_owner = ALICE) {
    // The environment is set before the harness is built, so the application finds these values
    // from its start.
    env_.emplace_back("SORVANE_TEST_CONTROL_TOKEN", "assistant-request-test-token-0123456");
    env_.emplace_back("SSL_CERT_FILE", service_.ca_file().string());
    env_.emplace_back("SORVANE_ACCOUNT_BASE_URL", service_.base_url());
    shelltest::HarnessOptions options;
    // The details are always Ana's; only the recorded owner varies. Whether they may be sent
    // depends on that owner matching the signed-in user.
    options.settings = {{"userProfile", {{"firstName", "Ana"}, {"email", "ana@example.org"}}},
                        {"accountUserProfileOwnerUserId", profile_owner},
                        {"commandFinanceProvider", "multiProvider"}};
    options.areas.ip_location_url = geo_.base_url();
    shell_ = std::make_unique<shelltest::ShellHarness>(options);
    page_ = shell_->page("main");
    ASSERT_TRUE(page_);
    // Listening begins before any request is made, so the first log line of a request is not
    // missed.
    page_->listen("dev-log");
    ASSERT_TRUE(page_->invoke("has_account_session", json::object(), 5s));
    account::account_gate::AccountGateConfig config;
    config.user_id = ALICE;
    // Chooses the route: with the broker the request goes to the maker API with a capability,
    // otherwise to the cloud functions with an anonymous key and an access token. The loopback
    // service is told the same credentials that the configuration carries.
    if (broker) {
      cloud_.accept_capability("cap-1");
      config.native_broker = true;
      config.sorvane_api_url = cloud_.maker_url();
      config.sorvane_capability = "cap-1";
    } else {
      cloud_.set_function_keys("anon-key", "access-token");
      config.supabase_url = cloud_.functions_url();
      config.anon_key = "anon-key";
      config.access_token = "access-token";
    }
    shell_->app().state<account::GatewayState>()->update(config);
  }
  void TearDown() override {
    // The page client goes before the shell it talks to, and both go while the loopback services
    // and the environment settings still exist.
    page_.reset();
    shell_.reset();
  }

  // The "[CommandMode]" lines the page heard, in arrival order.
  std::vector<std::string> command_mode_lines(size_t count) {
    std::vector<std::string> out;
    // Events that do not match are consumed and dropped, so a later call sees only what arrives
    // after the last line returned here.
    while (out.size() < count) {
      auto text = page_->next_event_text(10s);
      // The 10 seconds apply to each event, not to the whole wait. On a timeout the list comes
      // back short, which is why callers check its size before indexing.
      if (!text) break;
      auto event = json::parse(*text);
      if (event["event"] == "dev-log" && event["payload"].is_string() &&
          event["payload"].get<std::string>().rfind("[CommandMode]", 0) == 0) {
        out.push_back(event["payload"]);
      }
    }
    return out;
  }

  // A deque adds elements at the end without moving those already there, so each setting stays
  // where it was made until the fixture goes.
  std::deque<testkit::ScopedEnv> env_;
  // Must stay declared before cloud_ and geo_, whose initializers take their certificate authority
  // from it.
  testkit::AccountService& service_ = shared_service();
  testkit::CloudApi cloud_{service_.ca()};
  testkit::IpLocationService geo_{service_.ca()};
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(AssistantRequestTest, APasteThroughTheMakerApiAndItsLogLines) {
  start(/*broker=*/true);
  // The reply is queued before the call, since the call below returns only with its result.
  cloud_.enqueue_assistant_paste("**Dear Sam,**\n\nThank you.");
  auto action = cm::run_supabase_command_sync_with_mode(shell_->app(), "hi sam thx", "Make this formal", "TextEdit",
                                                        false, {});
  ASSERT_TRUE(action.ok()) << action.error().message;
  // Points into action, so it is valid only as long as action is; it is null when the result is
  // another kind of action.
  const auto* paste = std::get_if<cm::CommandPaste>(&*action);
  ASSERT_NE(paste, nullptr);
  EXPECT_TRUE(paste->payload.document);
  EXPECT_EQ(paste->markdown, "**Dear Sam,**\n\nThank you.");

  const auto sent = cloud_.assistant_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["selection"], "hi sam thx");
  EXPECT_EQ(sent[0]["kind"], "compose");
  EXPECT_EQ(sent[0]["context"]["financeProvider"], "multiProvider");
  EXPECT_EQ(sent[0]["context"]["appName"], "TextEdit");
  // The email is present because the details' owner is the signed-in account; the weather test
  // covers the opposite case.
  EXPECT_NE(sent[0]["context"]["profileMessage"].get<std::string>().find("- Email: ana@example.org"),
            std::string::npos);

  auto lines = command_mode_lines(6);
  ASSERT_EQ(lines.size(), 6u);
  // Times and dates vary; the words of the request never appear.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("formal"), std::string::npos) << line;
    EXPECT_EQ(line.find("sam"), std::string::npos) << line;
  }
  // The expected length is taken from the message actually sent, so a change of its wording does
  // not break this check.
  EXPECT_EQ(lines[0], "[CommandMode] Injected user profile context (" +
                          std::to_string(sent[0]["context"]["profileMessage"].get<std::string>().size()) + " chars)");
  EXPECT_EQ(lines[1].rfind("[CommandMode] Context: date=", 0), 0u);
  EXPECT_NE(lines[1].find("target_app=\"TextEdit\""), std::string::npos);
  // The counts are those of the inputs: "hi sam thx" has 10 characters and "Make this formal" has
  // 16.
  EXPECT_EQ(lines[2],
            "[CommandMode] Route decision: rewrite-or-answer (selection present) (selected=10 chars, instruction=16 chars)");
  EXPECT_EQ(lines[3], "[CommandMode] -> command selected=10 chars instruction=16 chars prior_turns=0");
  EXPECT_EQ(lines[4].rfind("[CommandMode] <- command_mode_chat OK in ", 0), 0u);
  EXPECT_NE(lines[4].find("(edge_latency=5ms model=test-model)"), std::string::npos);
  // The plain length is computed from the returned payload for the same target application, so log
  // and paste must agree.
  EXPECT_EQ(lines[5], "[CommandMode] Parsed action: paste (plain=" +
                          std::to_string(paste->payload.fallback_plain_text("TextEdit").size()) +
                          " chars, rich=true) -> paste pipeline");
}

TEST_F(AssistantRequestTest, FollowUpAnswerThroughTheCloudFunctionsAndFailures) {
  start(/*broker=*/false);
  cloud_.enqueue_assistant_answer("Bonjour.", json::array({{{"url", "https://a.example"}, {"title", "A"}}}),
                                  json::array({{{"type", "speed_test"}}}), "https://s.example");
  // One earlier exchange, oldest turn first; the request must carry it in the form write_turns
  // gives.
  const std::vector<cm::ConversationTurn> turns = {{"user", "Say hello"}, {"assistant", "Hello."}};
  auto action = cm::run_supabase_command_sync_with_mode(shell_->app(), "", "In French?", "FollowUp", true, turns);
  ASSERT_TRUE(action.ok()) << action.error().message;
  const auto* answer = std::get_if<cm::CommandAnswer>(&*action);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->markdown, "Bonjour.");
  EXPECT_EQ(answer->source_url, "https://s.example");
  // Compared as compact JSON text, so field names, values and their order all count.
  EXPECT_EQ(cm::write_citations(answer->citations).dump(), R"([{"title":"A","url":"https://a.example"}])");
  EXPECT_EQ(assistant::visual_cards::write_card_list(answer->cards).dump(), R"([{"type":"speed_test"}])");
  const auto sent = cloud_.assistant_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "followUp");
  EXPECT_EQ(sent[0]["priorTurns"], cm::write_turns(turns));

  // A refusal of the service, and a reply that is no action.
  cloud_.enqueue_assistant_reply(testkit::ScriptedReply::json(500, {{"error", "model overloaded"}}));
  // The HTTP status is a success, so only the check of the body can turn this reply into an error.
  cloud_.enqueue_assistant_reply(testkit::ScriptedReply::json(200, {{"result", "?"}}));
  auto refused = cm::run_supabase_command_sync_with_mode(shell_->app(), "", "x", "Mail", false, {});
  ASSERT_FALSE(refused.ok());
  // Only the prefix is fixed; the rest of the message is left open.
  EXPECT_EQ(refused.error().message.rfind("command_mode_chat failed: ", 0), 0u) << refused.error().message;
  auto malformed = cm::run_supabase_command_sync_with_mode(shell_->app(), "", "x", "Mail", false, {});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message, "command_mode_chat returned an invalid action envelope");
  // One follow-up and two failed calls make three, so neither failure was sent a second time.
  EXPECT_EQ(cloud_.assistant_requests().size(), 3u);
}

TEST_F(AssistantRequestTest, AWeatherQuestionCarriesTheLookedUpPlaceAndOnlyTheSignedInUsersDetails) {
  start(/*broker=*/true, /*profile_owner=*/BOB);  // My Details were saved by another account
  // One reply for each of the two weather questions in this test.
  cloud_.enqueue_assistant_answer("Sunny.");
  cloud_.enqueue_assistant_answer("Light rain.");
  auto action = cm::run_supabase_command_sync_with_mode(shell_->app(), "", "What's the weather tomorrow?", "Mail",
                                                        false, {});
  ASSERT_TRUE(action.ok()) << action.error().message;
  EXPECT_EQ(std::get<cm::CommandAnswer>(*action).markdown, "Sunny.");

  const auto sent = cloud_.assistant_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Refers into sent, a copy taken after the first request, so it still holds the first place when
  // the second request is compared with it.
  const json& context = sent[0]["context"];
  // The settings do contain a name and an email, but their owner is BOB while ALICE is signed in,
  // so nothing of them is sent.
  EXPECT_TRUE(context["profileMessage"].is_null()) << context["profileMessage"];
  EXPECT_EQ(context["searchLocation"]["type"], "approximate");
  EXPECT_EQ(context["searchLocation"]["city"], "Zürich, Zurich, Switzerland");
  const std::string location = context["locationContextMessage"];
  EXPECT_EQ(location.rfind("Approximate location context: a public-IP lookup resolved the user's approximate current "
                           "area as Zürich, Zurich, Switzerland (47.3769, 8.5417). ",
                           0),
            0u)
      << location;
  ASSERT_EQ(geo_.lookups(), 1u);
  // The lookup asks for the bare root path, so the URL carries nothing of the question.
  EXPECT_EQ(geo_.server().requests()[0].target, "/");
  auto lines = command_mode_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  // This is the first "[CommandMode]" line, where the paste test has the profile line: no profile
  // was injected here. The size counts bytes, so the "ü" counts as two.
  EXPECT_EQ(lines[0], "[CommandMode] Injected location context (" + std::to_string(location.size()) +
                          " chars, source=ip)");

  // The next weather question within 30 minutes asks the service no more.
  ASSERT_TRUE(cm::run_supabase_command_sync_with_mode(shell_->app(), "", "Will it rain?", "Mail", false, {}).ok());
  // The second request must carry the same place although the lookup count stays at one, which
  // shows that the first result was reused and not left out.
  EXPECT_EQ(cloud_.assistant_requests()[1]["context"]["searchLocation"], context["searchLocation"]);
  EXPECT_EQ(geo_.lookups(), 1u);
}

}  // namespace
