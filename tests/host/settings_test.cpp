// "settings.json" as the core and the windows share it: the core's typed
// readers, the setting-changed payload, and windows writing through the store
// extension while the core writes too.
#include "host/settings.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "shell/in_process_app.h"
#include "host/write_fault_testing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Each test runs its own in-process app. The core's side is called directly through host::
// functions and the windows' side through plugin:store calls from pages; both work on one store,
// kept in settings.json in the app's data folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The write fault is set through a free function and not through the app, so it could outlast
    // a test. It is cleared before the app starts.
    host::set_write_fault(common::WriteFault::None);
    shell_ = std::make_unique<shelltest::InProcessApp>();
  }
  void TearDown() override {
    // Cleared while the app still exists, so that a test that ended with a full disk doesn't have
    // its app torn down under that fault.
    host::set_write_fault(common::WriteFault::None);
    shell_.reset();
  }
  fs::path file() const { return shell_->data_dir() / "settings.json"; }
  // Reads past the store, so it shows what was really saved and not what was merely set. The parse
  // throws when the file isn't JSON.
  json on_disk() const { return json::parse(testkit::read_file(file())); }

  // Opens the shared store from a page; answers its id.
  json load(testkit::PageClient& page) {
    auto reply = page.invoke("plugin:store|load", {{"path", "settings.json"}});
    // EXPECT and not ASSERT, since a gtest ASSERT can't return from a function that has a result.
    // After a failure the caller goes on with a null id.
    EXPECT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no answer");
    return reply ? (*reply)["data"] : json();
  }

  std::unique_ptr<shelltest::InProcessApp> shell_;
};

TEST_F(SettingsTest, TypedReadersFallBackOnMissingWrongTypeAndBlankValues) {
  // The app is already up when this is written, so the readers must pick up content that came
  // after start-up.
  testkit::write_file(file(), json({{"showInDock", "false"},
                                    {"soundEffects", false},
                                    {"inputDevice", "   "},
                                    {"language", " de "},
                                    {"hotkey", 5}})
                                  .dump());
  // Each key goes through both readers, so a value of one type is also tried as the other. With
  // true as the boolean fallback, only "soundEffects" can show that a stored false is read.
  struct Row {
    const char* key;
    json want_bool;    // host::stored_bool(key, true)
    json want_string;  // host::stored_string(key, "fallback")
  };
  const std::vector<Row> rows = {
      {"showInDock", true, "false"},  // the string "false" is not a boolean
      {"soundEffects", false, "fallback"},
      {"inputDevice", true, "fallback"},  // only blanks: missing
      {"language", true, " de "},         // content is kept as stored, blanks included
      {"hotkey", true, "fallback"},
      {"neverWritten", true, "fallback"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(host::stored_bool(row.key, true), row.want_bool.get<bool>());
    EXPECT_EQ(host::stored_string(row.key, "fallback"), row.want_string.get<std::string>());
  }
}

TEST_F(SettingsTest, SettingChangedPayloadsNeedBothMembers) {
  // Empty when the payload has to be refused.
  struct Row {
    json payload;
    std::optional<std::pair<std::string, json>> want;
  };
  // Two shapes are accepted, an object with "key" and "value" and an array of the two in that
  // order. A null value counts as present; a missing value or a key that isn't a string does not
  // pass.
  const std::vector<Row> rows = {
      {{{"key", "showInDock"}, {"value", false}}, std::make_pair(std::string("showInDock"), json(false))},
      {{{"key", "inputDevice"}, {"value", nullptr}}, std::make_pair(std::string("inputDevice"), json(nullptr))},
      {json::array({"language", "de"}), std::make_pair(std::string("language"), json("de"))},
      {{{"key", "showInDock"}}, std::nullopt},
      {{{"value", true}}, std::nullopt},
      {{{"key", 3}, {"value", true}}, std::nullopt},
      {json::array({"language"}), std::nullopt},
      {json("showInDock"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto parsed = host::parse_setting_changed(row.payload);
    ASSERT_EQ(parsed.has_value(), row.want.has_value());
    // Past this line want holds a value too, because the ASSERT above found both present or both
    // absent.
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, row.want->first);
    EXPECT_EQ(parsed->value, row.want->second);
    // Written back, it takes the object shape whichever came in: ["language", "de"] becomes
    // {"key": "language", "value": "de"}.
    EXPECT_EQ(host::to_json(*parsed), json({{"key", row.want->first}, {"value", row.want->second}}));
  }
}

TEST_F(SettingsTest, TwoWindowsAndTheCoreWritingDifferentKeysAtOnceLoseNothing) {
  auto main = shell_->page("main");
  auto popover = shell_->page("tray-popover");
  ASSERT_TRUE(main && popover);
  const json rid = load(*main);
  EXPECT_EQ(load(*popover), rid);  // one open store for every window

  // Each window sets its key and saves without waiting for the other; the core writes meanwhile.
  auto a1 = main->send_invoke("plugin:store|set", {{"rid", rid}, {"key", "showInDock"}, {"value", false}});
  auto b1 = popover->send_invoke("plugin:store|set", {{"rid", rid}, {"key", "inputDevice"}, {"value", "USB Mic"}});
  auto a2 = main->send_invoke("plugin:store|save", {{"rid", rid}});
  // No reply has been awaited yet, so this write may land before, between or after the windows'
  // calls. The outcome must be the same each time, as each window sends its save after its own
  // set.
  ASSERT_TRUE(host::store_value("meetingDeviceId", "5f1c"));
  auto b2 = popover->send_invoke("plugin:store|save", {{"rid", rid}});
  const std::vector<std::pair<testkit::PageClient*, int64_t>> calls = {
      {main.get(), a1}, {popover.get(), b1}, {main.get(), a2}, {popover.get(), b2}};
  // A reply is waited for on the page that sent the call. All four must be in before the file is
  // read, or a save could still be under way.
  for (auto [page, id] : calls) {
    auto reply = page->wait_reply(id, 5s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  }
  // The whole object is compared. Had each writer saved a copy of its own, the last one would have
  // wiped out the others' keys.
  EXPECT_EQ(on_disk(), json({{"showInDock", false}, {"inputDevice", "USB Mic"}, {"meetingDeviceId", "5f1c"}}));
  EXPECT_FALSE(host::stored_bool("showInDock", true));  // the core sees the window's write
}

TEST_F(SettingsTest, ACoreWriteIsOnDiskWhenItReturnsAndSeenByEveryWindowAtOnce) {
  auto main = shell_->page("main");
  const json rid = load(*main);
  ASSERT_TRUE(host::store_value("recentRetention", "7d"));
  // No save was called: store_value writes the file by itself, unlike a window's set, which is
  // followed by a save.
  EXPECT_EQ(on_disk()["recentRetention"], "7d");
  testkit::write_file(file(), "{}");  // the window must not need the file to see the value
  auto got = main->invoke("plugin:store|get", {{"rid", rid}, {"key", "recentRetention"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"], json({{"exists", true}, {"value", "7d"}}));
  // "exists" is what tells a key never written from one stored as null, since "value" is null for
  // both.
  auto missing = main->invoke("plugin:store|get", {{"rid", rid}, {"key", "neverWritten"}});
  EXPECT_EQ((*missing)["data"], json({{"exists", false}, {"value", nullptr}}));
}

TEST_F(SettingsTest, AFailedSaveIsReportedToTheWritingWindowAndTheFileStaysAsItWas) {
  auto main = shell_->page("main");
  const json rid = load(*main);
  ASSERT_TRUE(host::store_value("language", "en"));
  // The file now holds "en", the state that the failed save has to leave behind.
  const std::string before = testkit::read_file(file());

  ASSERT_TRUE(
      (*main->invoke("plugin:store|set", {{"rid", rid}, {"key", "language"}, {"value", "fr"}}))["ok"].get<bool>());
  // Switched on only after the set, so the save is the window's first call to meet the full disk.
  host::set_write_fault(common::WriteFault::DiskFull);
  auto saved = main->invoke("plugin:store|save", {{"rid", rid}});
  ASSERT_TRUE(saved);
  EXPECT_FALSE((*saved)["ok"].get<bool>());
  EXPECT_NE((*saved)["error"].get<std::string>().find("No space left on device"), std::string::npos)
      << saved->dump();
  // Compared as text, so a cut-off or half-written file would fail as well. It still says "en"
  // although the window has set "fr".
  EXPECT_EQ(testkit::read_file(file()), before);
  EXPECT_FALSE(host::store_value("soundEffects", false));  // the core learns of it too
}

TEST_F(SettingsTest, PagesCannotReachFilesOutsideTheDataFolderNorRemoveSettings) {
  auto main = shell_->page("main");
  const json rid = load(*main);
  // One path climbs out of the folder and one is absolute. The first ends in .json, so the right
  // ending alone must not let a path through.
  for (const char* path : {"../../.ssh/authorized_keys.json", "/etc/passwd"}) {
    auto refused = main->invoke("plugin:store|load", {{"path", path}});
    ASSERT_TRUE(refused);
    EXPECT_FALSE((*refused)["ok"].get<bool>());
    EXPECT_NE((*refused)["error"].get<std::string>().find("plain file name"), std::string::npos);
  }
  // The id is that of an open store and the key is an ordinary one, so the refusal is down to the
  // command itself.
  for (const char* cmd : {"plugin:store|clear", "plugin:store|delete", "plugin:store|reset"}) {
    auto refused = main->invoke(cmd, {{"rid", rid}, {"key", "language"}});
    EXPECT_EQ((*refused)["error"], std::string("Command ") + cmd + " not allowed by ACL");
  }
}

}  // namespace
