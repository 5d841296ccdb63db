// The bridge inside the real program: what a local process can do with a
// printed address, and what deep or forged input does to the program.
#include <gtest/gtest.h>

#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeProgramTest, ThePrintedAddressWorksOnceAndCarriesNoSecret) {
  testkit::RunningApp app;
  // The first page load spends the printed token.
  testkit::HttpReply first, second;
  auto cookie = testkit::exchange_page_token(app.main_url(), &first);
  ASSERT_TRUE(cookie) << first.status;
  EXPECT_FALSE(testkit::exchange_page_token(app.main_url(), &second));
  EXPECT_EQ(second.status, 303);
  const std::string secret = cookie->substr(cookie->find('=') + 1);
  EXPECT_EQ(app.process().stdout_text().find(secret), std::string::npos);
  EXPECT_EQ(app.process().stderr_text().find(secret), std::string::npos);
  EXPECT_TRUE(testkit::PageClient::connect(app.port(), "main", *cookie));
}

TEST(BridgeProgramTest, DeeplyNestedInputIsRefusedAndTheProgramCarriesOn) {
  testkit::RunningApp app;
  // A test-control body 60,000 levels deep.
  auto emitted = app.control("/__test/emit", json::object());
  ASSERT_EQ(emitted.status, 400);  // no event name: the body reached the handler
  auto deep = testkit::http_request(app.port(), "POST", "/__test/emit",
                                    {{"x-sorvane-test-token", testkit::TEST_TOKEN}},
                                    R"({"event":"x","payload":)" + nested(60000) + "}");
  EXPECT_EQ(deep.status, 400);
  // A page's emit of the same depth costs it only its connection.
  auto page = app.page("main");
  ASSERT_TRUE(page);
  page->send_text(R"({"kind":"emit","event":"x","payload":)" + nested(60000) + "}");
  EXPECT_TRUE(page->wait_closed(5s));
  auto again = app.page("main");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->invoke("plugin:app|version"));
  EXPECT_NO_THROW(app.state());
}

TEST(BridgeProgramTest, PagesCannotRaiseTheCoresEvents) {
  testkit::RunningApp app;
  auto forger = app.page("visualizer");
  auto main = app.page("main");
  ASSERT_TRUE(forger && main);
  main->listen("native-auth://state");
  main->listen("setting-changed");
  ASSERT_TRUE(main->invoke("plugin:app|version"));
  forger->emit("native-auth://state", {{"status", "signedIn"}});
  forger->emit("native-auth://state", {{"status", "signedIn"}}, std::string("main"));
  forger->emit("setting-changed", {{"key", "soundEffects"}, {"value", true}});
  auto ev = main->next_event(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["event"], "setting-changed");
  EXPECT_EQ((*ev)["source"], "visualizer");
  // The core's own arrives, marked as the core's.
  ASSERT_EQ(app.control("/__test/emit", {{"event", "native-auth://state"}, {"payload", {{"x", 1}}}}).status, 200);
  ev = main->next_event(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["event"], "native-auth://state");
  EXPECT_EQ((*ev)["source"], "core");
  EXPECT_EQ((*ev)["payload"], json({{"x", 1}}));
}

}  // namespace
