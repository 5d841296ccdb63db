// The "store" extension as a page uses it: every command over the real bridge.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/app.h"
#include "host/extensions.h"
#include "host/main_loop.h"
#include "host/runtime_clock.h"
#include "host/store.h"
#include "host/store_testing.h"
#include "host/window.h"
#include "platform/sim/desktop_sim.h"
#include "support/asset_table.h"
#include "support/page_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class StoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::store::reset_for_tests();
    host::reset_main_loop_for_tests();
    host::reset_windows_for_tests();
    host::Builder builder;
    builder.desktop(platform::sim::make_desktop(host::runtime_clock())).plugin(host::store_extension());
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    host::WindowDefinition main;
    main.label = "main";
    sc.windows = {main};
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    std::promise<void> ready;
    loop_ = std::thread([this, &ready] {
      app_->run([&ready](host::App&, const host::RunEvent& e) {
        if (e.kind == host::RunEventKind::Ready) ready.set_value();
      });
    });
    ASSERT_EQ(ready.get_future().wait_for(5s), std::future_status::ready);
    auto url = app_->page_url("main");
    ASSERT_TRUE(url);
    page_ = testkit::PageClient::open(*url);
    ASSERT_TRUE(page_);
  }

  void TearDown() override {
    page_.reset();
    if (app_ && loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
    app_.reset();
    host::reset_windows_for_tests();
    host::reset_main_loop_for_tests();
    host::store::reset_for_tests();
    host::store::set_options_for_tests({});
  }

  fs::path file() const { return home_.path() / "Library" / "Application Support" / "com.tenwick.sorvane" / "settings.json"; }

  // The reply frame of one command: {"ok": ..., "data" or "error": ...}.
  json call(const std::string& command, json args) {
    auto reply = page_->invoke("plugin:store|" + command, args);
    EXPECT_TRUE(reply) << command << " got no answer";
    return reply.value_or(json());
  }
  json ok(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.value("ok", false)) << command << ": " << reply.dump();
    return reply.value("data", json());
  }

  testkit::TempDir home_;
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::unique_ptr<host::App> app_;
  std::thread loop_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(StoreCommandsTest, EveryCommandAnswersAsThePageExpects) {
  testkit::write_file(file(), R"({"language": "en", "hotkey": "Option+Space"})");
  EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), json(nullptr));  // not open yet
  const json rid = ok("load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(ok("load", {{"path", "settings.json"}}), rid);  // one store per file

  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "language"}}), json({{"exists", true}, {"value", "en"}}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "nope"}}), json({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "inputDevice"}, {"value", nullptr}}), json(nullptr));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "inputDevice"}}), json({{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "inputDevice"}}), json(true));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "nope"}}), json(false));
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"hotkey", "inputDevice", "language"}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(3));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({"Option+Space", nullptr, "en"}));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["hotkey", "Option+Space"], ["inputDevice", null],
                                                             ["language", "en"]])"));

  EXPECT_EQ(ok("save", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(json::parse(testkit::read_file(file())),
            json({{"hotkey", "Option+Space"}, {"inputDevice", nullptr}, {"language", "en"}}));
  testkit::write_file(file(), R"({"language": "de"})");
  EXPECT_EQ(ok("reload", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["language", "de"]])"));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({"de"}));
}

TEST_F(StoreCommandsTest, AnEmptyStoreListsNothing) {
  const json rid = ok("load", {{"path", "empty.json"}});
  for (const char* command : {"keys", "values", "entries"}) EXPECT_EQ(ok(command, {{"rid", rid}}), json::array());
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(0));
}

TEST_F(StoreCommandsTest, WrongCallsAreAnsweredWithAnErrorAndChangeNothing) {
  const json rid = ok("load", {{"path", "settings.json"}});
  const std::string too_deep = std::string(33, '[') + std::string(33, ']');
  struct Row {
    const char* command;
    json args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"load", {{"path", "../settings.json"}},
       "A store is named by a plain file name ending in .json, not \"../settings.json\"."},
      {"load", json::object(), "plugin:store|load: argument \"path\" must be a string"},
      {"get", {{"key", "language"}}, "plugin:store|get: argument \"rid\" must be the id load answered"},
      {"keys", {{"rid", 999999}}, "plugin:store|keys: no store is open with id 999999"},
      {"get", {{"rid", rid}, {"key", 5}}, "plugin:store|get: argument \"key\" must be a string"},
      {"set", {{"rid", rid}, {"key", "language"}}, "plugin:store|set: argument \"value\" is missing"},
      {"set", {{"rid", rid}, {"key", "language"}, {"value", json::parse(too_deep)}},
       "plugin:store|set: A stored value may nest at most 32 arrays and objects deep."},
      {"delete", {{"rid", rid}, {"key", "language"}}, "command plugin:store|delete not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto reply = call(row.command, row.args);
    EXPECT_FALSE(reply.value("ok", true));
    EXPECT_EQ(reply["error"], row.error);
  }
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(0));
}

TEST_F(StoreCommandsTest, AValueSetWithoutASaveIsOnDiskWhenTheApplicationStops) {
  host::store::set_options_for_tests({.auto_save_delay = std::chrono::hours(1)});
  const json rid = ok("load", {{"path", "settings.json"}});
  ok("set", {{"rid", rid}, {"key", "muteMusic"}, {"value", true}});
  app_->exit(0);
  loop_.join();
  EXPECT_EQ(json::parse(testkit::read_file(file())), json({{"muteMusic", true}}));
}

}  // namespace
