/*
 * Checks how the account gate picks the service for a cloud call, what it sends there and what it
 * announces or logs. The first tests hand single configurations to the gate's free functions. The
 * next drive a bare GatewayState through updates and clears, following the generation that marks a
 * change of user or kind and the reserve tied to it. The call tests run a host::App on its own
 * thread against a loopback cloud server, so a call can be followed from the installed
 * configuration to the recorded request and the events listeners receive. The last test compares
 * account event JSON as text, because member order counts there.
 */
#include "host/runtime_clock.h"
#include "platform/sim/desktop_sim.h"
#include "account/account_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/main_loop.h"
#include "host/window.h"
#include "account/sign_in.h"
#include "shell/captured_stdout.h"
#include "signed_in_fixture.h"
#include "support/manual_clock.h"
#include "support/asset_table.h"
#include "support/captured_stderr.h"

namespace {

using namespace std::chrono_literals;
using account::account_gate::AccountGateConfig;
using accounttest::ALICE;
using accounttest::BOB;
using testkit::ScriptedReply;
namespace gate = account::account_gate;

// Builds a configuration of the broker kind, complete as long as the user, address and capability
// are all non-empty. Tests pass an empty string for one of them to get an incomplete
// configuration.
AccountGateConfig broker(const std::string& user, const std::string& api = "https://api.example",
                         const std::string& capability = "cap-token") {
  AccountGateConfig c;
  c.native_broker = true;
  c.user_id = user;
  c.sorvane_api_url = api;
  c.sorvane_capability = capability;
  return c;
}

// Builds the other kind, which authenticates with an anon key and an access token. The user is
// optional here: without one the configuration is still complete, unlike a broker configuration.
AccountGateConfig functions(const std::string& url = "https://fn.example", std::optional<std::string> user = {}) {
  AccountGateConfig c;
  c.supabase_url = url;
  c.anon_key = "anon-key";
  c.access_token = "access-token";
  c.user_id = std::move(user);
  return c;
}

// ---- rules on one configuration ----

TEST(GatewayConfigTest, CompletenessAndTheMakerEndpoint) {
  struct Row {
    const char* name;
    AccountGateConfig config;
    // Completeness and the maker endpoint are separate answers. A broker configuration without a
    // user id is incomplete and still yields a maker endpoint, while a functions configuration can
    // be complete with no maker endpoint at all.
    bool complete;
    std::optional<std::string> maker_base;  // nothing: no maker endpoint
    const char* label;
  };
  // Takes the configuration by value, so the change is made to a copy and the altered
  // configuration is what goes into the row.
  auto with = [](AccountGateConfig c, auto change) {
    change(c);
    return c;
  };
  const Row rows[] = {
      {"broker", broker(ALICE), true, "https://api.example", "Cloudflare"},
      {"two trailing slashes", broker(ALICE, "https://api.example//"), true, "https://api.example", "Cloudflare"},
      {"an address of slashes only", broker(ALICE, "///"), false, std::nullopt, "Supabase"},
      {"an empty capability", broker(ALICE, "https://api.example", ""), false, std::nullopt, "Supabase"},
      {"no user id", with(broker(ALICE), [](auto& c) { c.user_id.reset(); }), false, "https://api.example",
       "Cloudflare"},
      {"an empty user id", broker(""), false, "https://api.example", "Cloudflare"},
      {"functions without a user", functions(), true, std::nullopt, "Supabase"},
      {"functions without the anon key", with(functions(), [](auto& c) { c.anon_key = ""; }), false, std::nullopt,
       "Supabase"},
      {"functions with a maker endpoint",
       with(functions(), [](auto& c) {
         // An address together with a capability is enough for a maker endpoint even though
         // native_broker stays unset, and the label switches with it.
         c.sorvane_api_url = "https://api.example/";
         c.sorvane_capability = "cap";
       }),
       true, "https://api.example", "Cloudflare"},
      {"empty", AccountGateConfig(), false, std::nullopt, "Supabase"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gate::is_complete(row.config), row.complete) << row.name;
    auto maker = gate::cloudflare_api(row.config);
    // The endpoint is reduced to its base address, so that one comparison covers both a wrong
    // address and an endpoint that is present or absent when it should not be.
    EXPECT_EQ(maker ? std::optional<std::string>(maker->base_url) : std::nullopt, row.maker_base) << row.name;
    EXPECT_EQ(gate::route_label(row.config), row.label) << row.name;
  }
}

TEST(GatewayConfigTest, ReadsTheCommandArgumentByItsRules) {
  struct Row {
    const char* name;
    nlohmann::json value;
    bool ok;
  };
  // Absent, null and unknown members are accepted, but a known member of the wrong type refuses
  // the whole argument; nothing is converted, so the text "true" is no boolean. The large number
  // is 2^63, one more than a signed 64-bit integer holds, and is parsed from text because it has
  // no plain signed literal.
  const Row rows[] = {
      {"empty", nlohmann::json::object(), true},
      {"nulls count as absent", {{"nativeBroker", nullptr}, {"userId", nullptr}, {"expiresAt", nullptr}}, true},
      {"unknown keys", {{"somethingElse", 1}}, true},
      {"a fractional expiresAt", {{"expiresAt", 1.5}}, false},
      {"an expiresAt beyond 64 signed bits", nlohmann::json::parse(R"({"expiresAt": 9223372036854775808})"), false},
      {"a negative expiresAt", {{"expiresAt", -5}}, true},
      {"nativeBroker as text", {{"nativeBroker", "true"}}, false},
      {"a numeric userId", {{"userId", 7}}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(gate::read_config(row.value).ok(), row.ok) << row.name;
  auto read = gate::read_config({{"nativeBroker", true}, {"expiresAt", 1767229200}, {"userId", ALICE}});
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->native_broker);
  EXPECT_EQ(read->expires_at, 1767229200);
  // A configuration that was only read has generation 0. The number is given when a GatewayState
  // takes the configuration in, and from then on it is above 0.
  EXPECT_EQ(read->generation, 0u);
}

TEST(GatewayConfigTest, AHandedInConfigurationMaySendTokensOnlyToTheProgramsOwnServices) {
  // Each address is held against its own origin, so the maker API's origin is refused when it is
  // given as the functions address.
  const gate::TrustedOrigins trusted{"https://api.sorvane.com", "https://proj.supabase.co"};
  struct Row {
    const char* name;
    std::optional<std::string> api;
    std::optional<std::string> functions;
    std::optional<std::string> user;
    const char* refused_key;  // nullptr: accepted
  };
  // Scheme, host and port decide, after case is folded and the default port 443 is dropped; a path
  // is allowed but a query is not. An empty address passes like an absent one, whereas an empty
  // user id is refused. The user id must have the form of a UUID, and braces around it are
  // accepted.
  const Row rows[] = {
      {"the trusted addresses", "https://api.sorvane.com", "https://proj.supabase.co", ALICE, nullptr},
      {"a path, a trailing slash, upper case and :443", "HTTPS://API.Sorvane.com:443/v2/", "https://proj.supabase.co/",
       std::nullopt, nullptr},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"empty addresses", "", "", std::nullopt, nullptr},
      {"plain http", "http://api.sorvane.com", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"another host", "https://api.sorvane.com.evil.example", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"user info", "https://api.sorvane.com@evil.example", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"another port", "https://api.sorvane.com:8443", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"a query", "https://api.sorvane.com/?x=1", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"the maker API as functions address", std::nullopt, "https://api.sorvane.com", std::nullopt, "supabaseUrl"},
      {"a space", "https://api.sorvane.com /x", std::nullopt, std::nullopt, "sorvaneApiUrl"},
      {"a user id that climbs folders", std::nullopt, std::nullopt, "../../x", "userId"},
      {"an empty user id", std::nullopt, std::nullopt, "", "userId"},
      {"a braced UUID", std::nullopt, std::nullopt, "{6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d}", nullptr},
  };
  for (const auto& row : rows) {
    AccountGateConfig c;
    c.sorvane_api_url = row.api;
    c.supabase_url = row.functions;
    c.user_id = row.user;
    auto st = gate::check_config(c, trusted);
    if (row.refused_key == nullptr) {
      EXPECT_TRUE(st.ok()) << row.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st.ok()) << row.name;
      // Searching backwards from position 0 can only match at the very start, so this demands that
      // the message begins with the refused key, not merely that it mentions it somewhere.
      EXPECT_EQ(st.error().message.rfind(std::string("key \"") + row.refused_key + "\"", 0), 0u)
          << row.name << ": " << st.error().message;
    }
  }
  // With nothing trusted, no address is accepted.
  AccountGateConfig c;
  // An unset origin must not match anything, so the same address that passes above is refused
  // here.
  c.sorvane_api_url = "https://api.sorvane.com";
  EXPECT_FALSE(gate::check_config(c, gate::TrustedOrigins{}).ok());
}

TEST(GatewayConfigTest, TheErrorTextOfAFailedReply) {
  struct Row {
    const char* body;
    int status;
    const char* want;
  };
  // The text is looked for in detail, then reason, then error, and a detail that is not text is
  // passed over. Inside an error object a text code wins over the message, but a code of another
  // type ends the search: code 42 with message "x" gives the fallback
  // "command_mode_chat_failed_500", not "x".
  const Row rows[] = {
      {R"({"detail":"d","reason":"r","error":"e"})", 400, "d"},
      {R"({"reason":"r","error":"e"})", 400, "r"},
      {R"({"error":"e"})", 400, "e"},
      {R"({"error":{"code":"quota","message":"m"}})", 429, "quota"},
      {R"({"error":{"code":42,"message":"x"}})", 500, "command_mode_chat_failed_500"},
      {R"({"error":{"message":"x"}})", 500, "x"},
      {R"({"error":{"message":7}})", 500, "command_mode_chat_failed_500"},
      {R"({"error":12})", 502, "command_mode_chat_failed_502"},
      {R"({"detail":5,"reason":"r"})", 400, "r"},
      {R"([1,2])", 503, "command_mode_chat_failed_503"},
      {R"({})", 404, "command_mode_chat_failed_404"},
  };
  for (const auto& row : rows) {
    // The name and the status are used only for the fallback text, which joins them as name,
    // "_failed_" and status.
    EXPECT_EQ(gate::json_error_message(nlohmann::json::parse(row.body), "command_mode_chat", row.status), row.want)
        << row.body;
  }
}

TEST(GatewayConfigTest, QueriesAreCutFromAddressesInErrorTexts) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The cut runs from the first "?" or "#" of an address to the next space, quote or end of text.
  // That is why the closing full stop after "#f" disappears too, while the quote after "?t=1"
  // stays. The scheme is matched in either case, and the bare word "http" is left alone.
  const Row rows[] = {
      {"no connection: https://h/p?token=abc failed", "no connection: https://h/p failed"},
      {"a http thing and HTTP://x/y?z#f.", "a http thing and HTTP://x/y"},
      {"\"https://a/?t=1\" and https://b/c#frag", "\"https://a/\" and https://b/c"},
      {"nothing to cut", "nothing to cut"},
  };
  for (const auto& row : rows) EXPECT_EQ(gate::without_queries(row.in), row.out) << row.in;
}

// ---- the configuration a GatewayState holds ----

class GatewayStateTest : public ::testing::Test {
 protected:
  // Answers 0 when no configuration is held, which cannot be mistaken for a held one because those
  // have generations above 0.
  uint64_t generation() {
    auto c = gateway_->current();
    return c ? c->generation : 0;
  }
  // Stores a reserve for ALICE under the given generation. Its wall-clock time lies ten minutes
  // ahead, so within a test it does not pass on its own.
  void put_reserve(uint64_t generation) {
    gateway_->set_reserve(gate::Reserve{"rt", ALICE, std::chrono::system_clock::now() + 600s,
                                    std::chrono::steady_clock::now(), generation});
  }

  std::shared_ptr<account::GatewayState> gateway_ = std::make_shared<account::GatewayState>();
};

TEST_F(GatewayStateTest, TheSameUserAndKindKeepTheGenerationAndTheReserve) {
  struct Row {
    const char* name;
    // Runs between the two updates, after the reserve is stored, so a row can disturb the held
    // configuration before the second update arrives.
    std::function<void()> between;  // after the first update of ALICE's broker configuration
    AccountGateConfig second;
    bool same_generation;
    bool reserve_kept;
  };
  // Only a change of capability keeps the generation and the reserve. In the last two rows the
  // second update is identical to the first, yet it counts as new, because a clear or an
  // incomplete configuration in between has ended the earlier one.
  const Row rows[] = {
      {"a refreshed capability", [] {}, broker(ALICE, "https://api.example", "cap-2"), true, true},
      {"another user", [] {}, broker(BOB), false, false},
      {"another kind", [] {}, functions("https://fn.example", ALICE), false, false},
      {"after a clear", [this] { gateway_->clear(); }, broker(ALICE), false, false},
      {"after an incomplete one", [this] { gateway_->update(broker(ALICE, "https://api.example", "")); }, broker(ALICE),
       false, false},
  };
  for (const auto& row : rows) {
    gateway_->update(broker(ALICE));
    const uint64_t first = generation();
    // A generation of 0 would mean that the first update was not held, and the comparison further
    // down would then prove nothing.
    ASSERT_GT(first, 0u) << row.name;
    put_reserve(first);
    row.between();
    gateway_->update(row.second);
    EXPECT_EQ(generation() == first, row.same_generation) << row.name;
    EXPECT_GT(generation(), 0u) << row.name;
    EXPECT_EQ(gateway_->reserve().has_value(), row.reserve_kept) << row.name;
    // Leaves nothing behind for the next row, whose first update would otherwise meet the
    // configuration of this one.
    gateway_->clear();
  }
}

TEST_F(GatewayStateTest, GenerationsOnlyGrowAndSameGenerationComparesUserAndKind) {
  gateway_->update(broker(ALICE));
  // Copies the configuration out, so that it can still be compared after the clear below has
  // removed it from the gateway.
  auto a = *gateway_->current();
  gateway_->clear();
  EXPECT_FALSE(gateway_->current());
  EXPECT_FALSE(gateway_->user_id());
  gateway_->update(broker(ALICE));
  auto b = *gateway_->current();
  // If the first update got 1, the clear takes 2 and the next update gets 3, which is above 1 + 1.
  // Without a step for the clear the result would be 2 and this would fail.
  EXPECT_GT(b.generation, a.generation + 1);  // the clear took one
  // User and kind are equal here, so the generation alone tells the two apart.
  EXPECT_FALSE(gate::same_generation(b, a));
  EXPECT_TRUE(gate::same_generation(b, b));
  auto other_user = b;
  other_user.user_id = BOB;
  EXPECT_FALSE(gate::same_generation(b, other_user));
  auto incomplete = b;
  incomplete.sorvane_capability.reset();
  EXPECT_FALSE(gate::same_generation(incomplete, b));  // the first must be complete
  EXPECT_TRUE(gate::same_generation(b, incomplete));   // the second's completeness is not examined
}

TEST_F(GatewayStateTest, TheUpdateLineNamesTheRouteButNeverTheToken) {
  // Has to exist before the updates, since they write their line while they run.
  shelltest::CapturedStdout out;
  gateway_->update(broker(ALICE, "https://api.example//", "secret-capability"));
  gateway_->update(functions());
  const std::string text = out.text();
  // The line shows the address as it was given, with both slashes, although the endpoint built
  // from it has none. Of the capability it says only whether there is one.
  EXPECT_NE(text.find("[AccountGate] config updated mint_target=Cloudflare api_url=https://api.example// "
                      "capability=present\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[AccountGate] config updated mint_target=Supabase api_url=(none) capability=absent\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret-capability"), std::string::npos);
  EXPECT_EQ(text.find("access-token"), std::string::npos);
}

// Work that belongs to a user has to ask for user_id() and not for current(): a configuration can
// be held and usable while no owner is known.
TEST_F(GatewayStateTest, AFunctionsConfigurationWithoutUserIsCurrentButNamesNoOwner) {
  gateway_->update(functions());
  EXPECT_TRUE(gateway_->current());
  EXPECT_FALSE(gateway_->user_id());
  gateway_->update(functions("https://fn.example", ALICE));
  EXPECT_EQ(gateway_->user_id(), ALICE);
}

TEST_F(GatewayStateTest, AnUpdateWakesTheWaitersOfTheAccessTokenNotification) {
  // Read before the waiter starts. An update that comes before the thread reaches its wait still
  // differs from this number, so the wake-up cannot be missed.
  const uint64_t seen = gateway_->access_token_epoch();
  // The future of std::async waits for its thread when it is destroyed. The five-second deadline
  // therefore also bounds how long a failed assertion below can hold up the test.
  auto waiter = std::async(std::launch::async, [this, seen] {
    return gateway_->wait_access_token_refreshed(seen, std::chrono::steady_clock::now() + 5s);
  });
  std::this_thread::sleep_for(20ms);
  gateway_->clear();  // a clear wakes nobody
  // A timeout is the wanted result: it shows that the waiter is still waiting after the clear.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  gateway_->update(broker(ALICE));
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // Starting from the present epoch with no further update, the wait runs to its deadline and
  // answers false.
  EXPECT_FALSE(gateway_->wait_access_token_refreshed(gateway_->access_token_epoch(), std::chrono::steady_clock::now() + 10ms));
}

// ---- routed calls against the loopback cloud API ----

// The application, running, so that events and "dev-log" lines can be observed.
class GatewayCallTest : public accounttest::SignedInTest {
 protected:
  // Brings up the application in steps that depend on each other: reset the state kept outside the
  // app, build the app, start its loop, wait until it is ready, and only then add the listeners.
  // The gateway and the cloud server come from the base fixture.
  void SetUp() override {
    SignedInTest::SetUp();
    host::block_termination_signals();
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
    host::Builder builder;
    builder.desktop(platform::sim::make_desktop(host::runtime_clock()));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    // The loop outlives this function: what its hook touches is shared, and told once.
    auto ready = std::make_shared<std::promise<void>>();
    // A promise can be fulfilled only once and throws on a second set_value. The exchange returns
    // the previous value, so only the first Ready event gets through.
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto ready_fut = ready->get_future();
    loop_ = std::thread([this, ready, told] {
      app_->run([ready, told](host::App&, const host::RunEvent& e) {
        if (e.kind == host::RunEventKind::Ready && !told->exchange(true)) ready->set_value();
      });
    });
    ASSERT_EQ(ready_fut.wait_for(5s), std::future_status::ready);
    for (const char* event : {"account-gate-message", "dev-log"}) {
      // The listener appends under mu_, as it may run on another thread than the test that reads
      // the list. Only these two events are recorded, so an empty list says nothing about others.
      app_->listen(event, [this, event](const nlohmann::json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back({{"event", event}, {"payload", payload}});
      });
    }
  }
  // The order matters. The gateway drops its pointer to the app first, then the loop is told to
  // exit and is joined, and only then is the app destroyed, because the loop thread is still using
  // it until the join returns. The check on app_ and loop_ covers a set-up that failed before
  // either existed.
  void TearDown() override {
    gateway_->remember_app(nullptr);
    if (app_ && loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
    app_.reset();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
    SignedInTest::TearDown();
  }
  // Returns a copy made under the lock, so a test can examine it while the loop goes on
  // delivering.
  std::vector<nlohmann::json> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Makes the server accept the capability before the gateway starts to use it. The suffix lets a
  // test add trailing slashes to the address and check how paths are joined to it.
  void install_broker(const std::string& api_suffix = "") {
    const std::string token = "maker-capability-1";
    cloud_.accept_capability(token);
    gateway_->update(broker(ALICE, cloud_.maker_url() + api_suffix, token));
  }

  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
  // Must be joined before it is destroyed, since destroying a joinable std::thread ends the
  // program.
  std::thread loop_;
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

TEST_F(GatewayCallTest, WithoutAConfigurationNothingIsSentAndTheUserIsToldToSignIn) {
  auto reply = gateway_->invoke_command_json(app_.get(), {{"instruction", "x"}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "signed_out");
  EXPECT_EQ(reply.error().message, "signed_out");
  EXPECT_EQ(cloud_.server().request_count(), 0u);
  // Compares the whole list, so a second message or a developer log line would fail the test as
  // well.
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{
                          {{"event", "account-gate-message"},
                           {"payload",
                            {{"reason", "signed_out"},
                             {"message", "Sign in to Sorvane before using this Sorvane service."}}}}}));

  // An incomplete broker configuration counts as none.
  gateway_->update(broker(ALICE, cloud_.maker_url(), ""));
  EXPECT_EQ(gateway_->invoke_command_json(app_.get(), nlohmann::json::object()).error().code, "signed_out");
  EXPECT_EQ(cloud_.server().request_count(), 0u);
}

TEST_F(GatewayCallTest, TheBrokerRouteCarriesTheCapabilityToTheMakerApi) {
  install_broker("//");  // joined with exactly one slash
  auto reply = gateway_->invoke_command_json(app_.get(), {{"instruction", "summarise"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ((*reply)["route"], "maker");
  EXPECT_EQ((*reply)["body"], nlohmann::json({{"instruction", "summarise"}}));
  const auto seen = cloud_.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/command");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer maker-capability-1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].header("apikey"));

  auto cleaned = gateway_->invoke_cleanup_json(app_.get(), {{"text", "um hello"}}, 5s);
  // Two layers are opened here: the outer optional is empty when the time limit passed, and the
  // inner result tells whether the service answered well.
  ASSERT_TRUE(cleaned && cleaned->ok());
  EXPECT_EQ((**cleaned)["path"], "/v1/dictation/cleanup");
  EXPECT_TRUE(events().empty());
}

TEST_F(GatewayCallTest, TheFunctionsRouteCarriesTheAnonKeyAndTheAccessToken) {
  cloud_.set_function_keys("anon-key", "access-token");
  gateway_->update(functions(cloud_.functions_url() + "/"));
  auto reply = gateway_->invoke_command_json(app_.get(), {{"instruction", "x"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ((*reply)["name"], "command_mode_chat");
  // A snapshot taken before the second half of the test, so it holds only the functions call.
  const auto seen = cloud_.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/functions/v1/command_mode_chat");
  EXPECT_EQ(seen[0].header("apikey"), "anon-key");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer access-token");

  // The same kind with a maker endpoint goes to the maker API.
  auto both = functions(cloud_.functions_url());
  both.sorvane_api_url = cloud_.maker_url();
  both.sorvane_capability = "maker-capability-2";
  cloud_.accept_capability("maker-capability-2");
  gateway_->update(both);
  // The caller names both targets, a maker path and a function name, and the configuration decides
  // which one is used. Here the maker endpoint wins although the anon key and the access token are
  // still set.
  auto routed = gateway_->invoke_routed_json(app_.get(), nlohmann::json::object(), "/v1/command", "command_mode_chat");
  ASSERT_TRUE(routed.ok());
  EXPECT_EQ((*routed)["route"], "maker");
  EXPECT_TRUE(gateway_->meeting_request("POST", "summarize").ok());
}

TEST_F(GatewayCallTest, ARefusalAnswersTheServicesTextWithoutAnEvent) {
  install_broker();
  // The two scripted replies are handed out in order, one for each call below. The first has a
  // numeric code and so ends in the fallback text; the second has only a message, which is passed
  // on as it is.
  cloud_.server().enqueue("POST", "/v1/command", ScriptedReply::json(500, {{"error", {{"code", 42}, {"message", "x"}}}}));
  cloud_.server().enqueue("POST", "/v1/command", ScriptedReply::json(403, {{"error", {{"message", "quota used"}}}}));
  auto first = gateway_->invoke_command_json(app_.get(), nlohmann::json::object());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().code, "service_refused");
  EXPECT_EQ(first.error().message, "command_mode_chat_failed_500");
  EXPECT_EQ(gateway_->invoke_command_json(app_.get(), nlohmann::json::object()).error().message, "quota used");
  EXPECT_TRUE(events().empty());
}

TEST_F(GatewayCallTest, ARedirectIsAnAnswerNotAnInvitation) {
  install_broker();
  ScriptedReply redirect = ScriptedReply::json(302, {{"moved", true}});
  redirect.headers.push_back({"Location", cloud_.maker_url() + "/v1/elsewhere"});
  cloud_.server().enqueue("POST", "/v1/command", redirect);
  auto reply = gateway_->invoke_command_json(app_.get(), nlohmann::json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message, "command_mode_chat_failed_302");
  // One request in total shows that the Location address was not fetched. The 302 is treated like
  // any other refusal, and as its body has no error text the fallback names the status.
  EXPECT_EQ(cloud_.server().request_count(), 1u);
}

TEST_F(GatewayCallTest, AReplyThatIsNotJsonFailsAndIsReportedOnTheDeveloperLog) {
  install_broker();
  cloud_.server().enqueue("POST", "/v1/command", ScriptedReply::text(200, "text/html", "<html>oops</html>"));
  testkit::CapturedStderr err;
  shelltest::CapturedStdout out;
  auto reply = gateway_->invoke_command_json(app_.get(), nlohmann::json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "invalid_json");
  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["event"], "dev-log");
  EXPECT_EQ(seen[0]["payload"].get<std::string>().rfind("[Cloudflare] command_mode_chat request failed: ", 0), 0u)
      << seen[0];
  EXPECT_EQ(err.text().find("maker-capability-1"), std::string::npos);
  EXPECT_EQ(out.text().find("maker-capability-1"), std::string::npos);
}

// A broken reply may still hold a token: the developer log and the error text
// say where the reply stopped being JSON, never what it said.
TEST_F(GatewayCallTest, AReplyThatIsNotJsonIsReportedWithoutItsText) {
  install_broker();
  const std::string secret = "tok-SECRET-0123456789";
  struct Row {
    const char* name;
    std::string body;
  };
  // Each body places the secret where a parser's own message might quote it. The repeated member
  // follows JSON grammar and is still refused. The last row gives its length of 3 because a string
  // built from the bare literal would end at the NUL byte.
  const Row rows[] = {
      {"cut off inside a string", R"({"access_token":")" + secret},
      {"a bare word", R"({"access_token":)" + secret + "}"},
      {"text after the value", R"({"ok":true} )" + secret},
      {"a member given twice", R"({")" + secret + R"(":1,")" + secret + R"(":2})"},
      {"a NUL byte", std::string("{}\0", 3) + secret},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cloud_.server().enqueue("POST", "/v1/command", ScriptedReply::text(200, "application/json", r.body));
    // Events pile up over the rows, so each row counts from here and looks only at the last entry.
    const size_t events_before = events().size();
    testkit::CapturedStderr err;
    shelltest::CapturedStdout out;
    auto reply = gateway_->invoke_command_json(app_.get(), nlohmann::json::object());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "invalid_json");
    EXPECT_EQ(reply.error().message.find(secret), std::string::npos) << reply.error().message;
    auto seen = events();
    ASSERT_EQ(seen.size(), events_before + 1);
    const std::string line = seen.back()["payload"].get<std::string>();
    EXPECT_EQ(line.rfind("[Cloudflare] command_mode_chat request failed: the reply is not JSON: ", 0), 0u) << line;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(err.text().find(secret), std::string::npos) << err.text();
    EXPECT_EQ(out.text().find(secret), std::string::npos) << out.text();
  }
}

TEST_F(GatewayCallTest, APlainHttpAddressNeverReceivesTheToken) {
  cloud_.accept_capability("t");
  // Installed directly (the command would refuse it): the client still refuses to send.
  gateway_->update(broker(ALICE, "http://127.0.0.1:" + std::to_string(cloud_.server().port()), "t"));
  auto reply = gateway_->invoke_command_json(app_.get(), nlohmann::json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "insecure_url");
  EXPECT_EQ(cloud_.server().request_count(), 0u);
  // The request can still be built for a plain address. The refusal belongs to the client's send,
  // so a caller that builds its own request and sends it through this client meets the same check.
  EXPECT_EQ(gateway_->home_weather_request()->url, "http://127.0.0.1:" + std::to_string(cloud_.server().port()) + "/v1/weather");
  auto client = gateway_->client();
  ASSERT_TRUE(client.ok());
  common::http::Handlers handlers;
  EXPECT_EQ(client->send(*gateway_->home_weather_request(), handlers).error().code, "insecure_url");
}

TEST_F(GatewayCallTest, ACleanupPastItsTimeLimitIsAbandonedAsItsOwnOutcome) {
  install_broker();
  ScriptedReply slow = ScriptedReply::json(200, {{"text", "late"}});
  // The reply would take 5 s against a limit of 200 ms. Returning in under 3 s therefore shows
  // that the call stopped waiting, with room to spare on a slow machine.
  slow.delay = 5s;
  cloud_.server().enqueue("POST", "/v1/dictation/cleanup", slow);
  const auto start = std::chrono::steady_clock::now();
  auto cleaned = gateway_->invoke_cleanup_json(app_.get(), {{"text", "x"}}, 200ms);
  EXPECT_FALSE(cleaned.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(events().empty());
}

TEST_F(GatewayCallTest, MeetingAndWeatherRequestsNeedTheMakerEndpoint) {
  auto none = gateway_->meeting_request("POST", "summarize");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Sign in again to use Meetings in the cloud.");
  EXPECT_EQ(gateway_->home_weather_request().error().message, "weather_session_expired");
  gateway_->update(functions());  // complete, but without a maker endpoint
  EXPECT_EQ(gateway_->meeting_request("POST", "ask").error().message, "Sign in again to use Meetings in the cloud.");
  EXPECT_TRUE(events().empty());

  install_broker("/");
  auto request = gateway_->meeting_request("POST", "uploads/start");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->url, cloud_.maker_url() + "/v1/meetings/uploads/start");
  // A meeting's request is built only on its owner's configuration.
  EXPECT_TRUE(gateway_->meeting_request("POST", "ask", std::string_view(ALICE)).ok());
  // The optional third argument names the owner the request is meant for. Another user's
  // configuration gives the same answer as having no maker endpoint.
  EXPECT_EQ(gateway_->meeting_request("POST", "ask", std::string_view("someone-else")).error().message,
            "Sign in again to use Meetings in the cloud.");
  request->body = "{}";
  auto sent = gateway_->client()->send(*request, {});
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(cloud_.server().requests().at(0).path, "/v1/meetings/uploads/start");
  EXPECT_EQ(cloud_.server().requests().at(0).header("authorization"), "Bearer maker-capability-1");
  EXPECT_EQ(gateway_->home_weather_request()->method, "GET");
}

TEST_F(GatewayCallTest, AnUpdateSoonAfterADictationRefillsTheReserve) {
  struct Row {
    const char* name;
    std::optional<std::chrono::seconds> dictated_ago;
    bool remembered;
    bool refilled;
  };
  // The window is 1,800 s. The rows stay a second away from it on both sides because the real
  // clock moves on between setting the time and the update.
  const Row rows[] = {
      {"1,799 s after", 1799s, true, true},
      {"1,801 s after", 1801s, true, false},
      {"never dictated", std::nullopt, true, false},
      {"no application remembered", 10s, false, false},
  };
  for (const auto& row : rows) {
    gateway_->clear();
    std::atomic<int> refills{0};
    // Captures the counter of this turn of the loop by reference, so it has to be taken out again
    // at the end of the row, before the counter goes away.
    gateway_->set_reserve_refill([&](host::App& app) {
      EXPECT_EQ(&app, app_.get());
      refills.fetch_add(1);
    });
    gateway_->remember_app(row.remembered ? app_.get() : nullptr);
    std::optional<std::chrono::steady_clock::time_point> when;
    if (row.dictated_ago) when = std::chrono::steady_clock::now() - *row.dictated_ago;
    gateway_->set_last_dictation_at(when);
    gateway_->update(broker(ALICE));
    // Read straight after the update without waiting, so the refill has to be called before update
    // returns.
    EXPECT_EQ(refills.load(), row.refilled ? 1 : 0) << row.name;
    gateway_->set_reserve_refill(nullptr);
  }
}

TEST_F(GatewayCallTest, TheRefillWindowRunsOnTheClockTheDictationWasReadOn) {
  struct Row {
    const char* name;
    std::chrono::seconds moved;  // on that clock
    bool refilled;
  };
  // A hand-moved clock allows the exact edge to be tested: 1,799 s still refills and 1,800 s does
  // not, so the end of the window is outside it.
  const Row rows[] = {{"a minute later", 60s, true}, {"at the window's end", 1799s, true}, {"past it", 1800s, false}};
  for (const auto& row : rows) {
    gateway_->clear();
    auto clock = std::make_shared<testkit::ManualClock>();
    std::atomic<int> refills{0};
    gateway_->set_reserve_refill([&](host::App&) { refills.fetch_add(1); });
    gateway_->remember_app(app_.get());
    // The clock is passed along with the time. Measured on the real clock hardly any time would
    // have gone by, and the last row would wrongly refill.
    gateway_->set_last_dictation_at(clock->steady_now(), clock);
    clock->advance(row.moved);
    gateway_->update(broker(ALICE));
    EXPECT_EQ(refills.load(), row.refilled ? 1 : 0) << row.name;
    gateway_->set_reserve_refill(nullptr);
  }
}

}  // namespace

namespace {

// The members of the account events go out in their fixed order: compared as bytes.
TEST(AccountEventOrderTest, StateAndGateMessagesKeepTheirMemberOrder) {
  // A plain nlohmann::json object sorts its members by name and would put "message" before
  // "reason", so this holds only while the function keeps insertion order.
  EXPECT_EQ(gate::block_message_json("signed_out", "Sign in first.").dump(),
            R"({"reason":"signed_out","message":"Sign in first."})");

  auto session = account::read_session(testkit::AccountService::session_members(
      {.id = ALICE, .display_name = "Ada", .email = "ada@example.com", .created_at = "2026-01-01T00:00:00Z"}, 2));
  ASSERT_TRUE(session.ok());
  const std::string user = std::string(R"({"id":")") + ALICE +
                           R"(","displayName":"Ada","email":"ada@example.com","created_at":"2026-01-01T00:00:00Z"})";
  // The session's times are in milliseconds: createdAt 1767225600000 is the user's
  // 2026-01-01T00:00:00Z. The last activity lies one hour after it, the idle expiry 14 days and
  // the absolute expiry 28 days.
  EXPECT_EQ(account::native_auth::auth_status_json({"a1", "signedIn", *session, std::nullopt}).dump(),
            R"({"attemptId":"a1","status":"signedIn","session":{"user":)" + user +
                R"(,"generation":2,"createdAt":1767225600000,"lastActiveAt":1767229200000,)"
                R"("idleExpiresAt":1768435200000,"absoluteExpiresAt":1769644800000},"error":null})");
  // Absent values are written as null and not left out, so a receiver finds the same four members
  // in either state.
  EXPECT_EQ(account::native_auth::auth_status_json({std::nullopt, "signedOut", std::nullopt, std::nullopt}).dump(),
            R"({"attemptId":null,"status":"signedOut","session":null,"error":null})");
}

}  // namespace
