// The "store" extension as a page uses it: every command over the real bridge.
#include <gtest/gtest.h>

#include "host/extensions.h"
#include "host/store.h"
#include "host/store_testing.h"
#include "support/in_process_shell.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The store extension alone, with one window whose page calls it.
class StoreApp : public testkit::InProcessShell {
 public:
  // SetUp fetches the page by the label given here, so "main" has to match in both places. Since
  // the store extension is the only plugin added, the "plugin:store|..." commands have a single
  // provider.
  StoreApp() {
    host::Builder builder;
    builder.desktop(desktop()).plugin(host::store_extension());
    host::WindowDefinition main;
    main.label = "main";
    start(builder, {main}, /*expect_ready=*/true, nullptr);
  }
  using InProcessShell::stop;
};

class StoreCommandsTest : public ::testing::Test {
 protected:
  // The shell is a member initializer, so it has been built before this runs. A fatal failure in
  // SetUp skips the test body, which keeps call() from dereferencing an empty page_.
  void SetUp() override {
    page_ = shell_->page("main");
    ASSERT_TRUE(page_);
  }

  // The page goes before the shell it talks to. The store options are global to the process, so
  // they are put back last; otherwise the one-hour auto-save delay of one test would carry over
  // into the next.
  void TearDown() override {
    page_.reset();
    shell_.reset();
    host::store::set_options_for_tests({});
  }

  // Tests use this path to plant or rewrite the file without going through the store. It asks the
  // shell for the folder, so shell_ must still exist, even when it has already been stopped.
  fs::path file() const { return shell_->data_dir() / "settings.json"; }

  // The reply frame of one command: {"ok": ..., "data" or "error": ...}.
  json call(const std::string& command, json args) {
    // EXPECT is used here because the ASSERT macros return without a value and so fit only void
    // functions.
    auto reply = page_->invoke("plugin:store|" + command, args);
    EXPECT_TRUE(reply) << command << " got no answer";
    return reply.value_or(json());
  }
  // Yields the "data" member, or null when the reply has none. A comparison with json(nullptr)
  // therefore accepts a command that answers null as well as one that answers without data.
  json ok(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.value("ok", false)) << command << ": " << reply.dump();
    return reply.value("data", json());
  }

  std::unique_ptr<StoreApp> shell_ = std::make_unique<StoreApp>();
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
  // A stored null must remain distinguishable from a missing key: both give a null "value", and
  // only "exists" tells them apart.
  EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "inputDevice"}, {"value", nullptr}}), json(nullptr));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "inputDevice"}}), json({{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "inputDevice"}}), json(true));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "nope"}}), json(false));
  // Keys come back sorted, not in the order they were set: inputDevice was added last but stands
  // in the middle. values and entries below follow the same order.
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"hotkey", "inputDevice", "language"}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(3));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({"Option+Space", nullptr, "en"}));
  // Parsed from text because a braced list of pairs that each begin with a string would build a
  // JSON object instead of a list of lists.
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["hotkey", "Option+Space"], ["inputDevice", null],
                                                             ["language", "en"]])"));

  EXPECT_EQ(ok("save", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(json::parse(testkit::read_file(file())),
            json({{"hotkey", "Option+Space"}, {"inputDevice", nullptr}, {"language", "en"}}));
  // The file is changed behind the open store. reload must replace the map rather than merge into
  // it, so hotkey and inputDevice disappear along with the old language.
  testkit::write_file(file(), R"({"language": "de"})");
  EXPECT_EQ(ok("reload", {{"rid", rid}}), json(nullptr));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["language", "de"]])"));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({"de"}));
}

TEST_F(StoreCommandsTest, AnEmptyStoreListsNothing) {
  const json rid = ok("load", {{"path", "empty.json"}});
  // An empty store has to answer an empty list, since a null here would not compare equal to
  // json::array().
  for (const char* command : {"keys", "values", "entries"}) EXPECT_EQ(ok(command, {{"rid", rid}}), json::array());
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(0));
}

TEST_F(StoreCommandsTest, WrongCallsAreAnsweredWithAnErrorAndChangeNothing) {
  const json rid = ok("load", {{"path", "settings.json"}});
  // This makes 33 arrays inside one another, one more than the 32 that the error texts below
  // allow.
  const std::string too_deep = std::string(33, '[') + std::string(33, ']');
  struct Row {
    const char* command;
    json args;
    std::string error;
  };
  // The texts are compared whole, so a change of wording in an error shows up here. The 65 entries
  // in the second to last row all name the key "k", yet the answer is about the limit of 64 keys:
  // the count is checked before repeats are.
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
      {"set_if_unchanged", {{"rid", rid}, {"entries", json::array()}},
       "plugin:store|set_if_unchanged: argument \"entries\" must be a non-empty list of {key, expected, value}"},
      {"set_if_unchanged", {{"rid", rid}, {"entries", {{{"expected", 1}, {"value", 2}}}}},
       "plugin:store|set_if_unchanged: every entry needs a \"key\" string"},
      {"set_if_unchanged", {{"rid", rid}, {"entries", {{{"key", "language"}}}}},
       "plugin:store|set_if_unchanged: the entry of \"language\" has no \"value\""},
      {"set_if_unchanged", {{"rid", rid}, {"entries", {{{"key", "language"}, {"value", json::parse(too_deep)}}}}},
       "plugin:store|set_if_unchanged: A stored value may nest at most 32 arrays and objects deep."},
      {"set_if_unchanged", {{"rid", rid}, {"entries", json(std::vector<json>(65, {{"key", "k"}, {"value", 1}}))}},
       "plugin:store|set_if_unchanged: argument \"entries\" may name at most 64 keys"},
      {"delete", {{"rid", rid}, {"key", "language"}}, "command plugin:store|delete not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto reply = call(row.command, row.args);
    // The default is true, the reverse of ok(), so that a reply lacking its "ok" member fails the
    // row instead of passing as a refusal.
    EXPECT_FALSE(reply.value("ok", true));
    EXPECT_EQ(reply["error"], row.error);
  }
  // Several rows name the open store and a usable key, so a partly applied call would leave
  // something to count here.
  EXPECT_EQ(ok("length", {{"rid", rid}}), json(0));
}

TEST_F(StoreCommandsTest, ACompareAndSetWritesOnlyOverTheValuesItWasGiven) {
  const json rid = ok("load", {{"path", "settings.json"}});
  ok("set", {{"rid", rid}, {"key", "localNotes"}, {"value", {"first"}}});
  // The store holds ["first"] while this entry expects an empty list. Losing such a race is a
  // normal answer, ok with written false, and not an error.
  const json stale = {{"rid", rid},
                      {"entries", {{{"key", "localNotes"}, {"expected", json::array()}, {"value", {"lost"}}}}}};
  EXPECT_EQ(ok("set_if_unchanged", stale), json({{"written", false}}));
  // A missing "expected": the key must not be there yet.
  const json both = {{"rid", rid},
                     {"entries",
                      {{{"key", "localNotes"}, {"expected", {"first"}}, {"value", {"first", "second"}}},
                       {{"key", "localNotesOwner"}, {"value", "u1"}}}}};
  EXPECT_EQ(ok("set_if_unchanged", both), json({{"written", true}}));
  EXPECT_EQ(ok("entries", {{"rid", rid}}),
            json::parse(R"([["localNotes", ["first", "second"]], ["localNotesOwner", "u1"]])"));
  // Repeating the call fails on both entries: localNotes now holds two items, and localNotesOwner,
  // expected to be missing, exists.
  EXPECT_EQ(ok("set_if_unchanged", both), json({{"written", false}}));
}

TEST_F(StoreCommandsTest, AValueSetWithoutASaveIsOnDiskWhenTheApplicationStops) {
  // With the auto-save an hour away, the timer cannot be what writes the file, so the value can
  // only get there through stop().
  host::store::set_options_for_tests({.auto_save_delay = std::chrono::hours(1)});
  const json rid = ok("load", {{"path", "settings.json"}});
  ok("set", {{"rid", rid}, {"key", "muteMusic"}, {"value", true}});
  shell_->stop();
  EXPECT_EQ(json::parse(testkit::read_file(file())), json({{"muteMusic", true}}));
}

}  // namespace
