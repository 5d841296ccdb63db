// The key-value store behind "settings.json": what reaches the disk, what
// survives a failed or interrupted write, and what happens to a file that
// cannot be read.
#include "host/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "common/atomic_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "host/write_fault_testing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::store::reset_for_tests();
    host::store::set_options_for_tests({});
    host::set_write_fault(common::WriteFault::None);
  }
  void TearDown() override {
    host::set_write_fault(common::WriteFault::None);
    host::store::set_options_for_tests({});
    host::store::reset_for_tests();
  }

  fs::path dir() const { return home_.path() / "Library" / "Application Support" / "com.tenwick.sorvane"; }
  fs::path file() const { return dir() / "settings.json"; }
  json on_disk() const { return json::parse(testkit::read_file(file())); }
  std::vector<std::string> names_in_dir() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testkit::TempDir home_;
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
};

TEST_F(StoreTest, AFreshInstallationOpensEmptyAndTheFirstSaveCreatesTheFileWithThatKey) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_FALSE(fs::exists(dir()));  // opening writes nothing
  EXPECT_EQ((*store)->get("showInDock"), std::nullopt);
  (*store)->set("showInDock", false);
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(testkit::read_file(file()), "{\n  \"showInDock\": false\n}\n");
  // Settings can hold personal details and keys: only the user may read them.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"settings.json"}));  // no temporary left behind
}

TEST_F(StoreTest, EveryOpenerSharesOneMapAndSeesASetBeforeItIsSaved) {
  auto a = host::store::open("settings.json");
  auto b = host::store::open("settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->id(), (*b)->id());
  (*a)->set("inputDevice", nullptr);
  auto stored_null = (*b)->get("inputDevice");
  ASSERT_TRUE(stored_null);  // a stored null is a value, not a missing key
  EXPECT_TRUE(stored_null->is_null());
  EXPECT_EQ(host::store::find((*a)->id()), *a);
  EXPECT_EQ(host::store::find(std::string_view("settings.json")), *a);
  EXPECT_EQ(host::store::find(std::string_view("other.json")), nullptr);
}

TEST_F(StoreTest, UnreadableFilesAreKeptAsideUntouchedAndTheStoreOpensEmpty) {
  struct Row {
    const char* name;
    std::string content;
  };
  const std::vector<Row> rows = {
      {"truncated in the middle", "{\n  \"hotkey\": \"Option+Sp"},
      {"empty", ""},
      {"a list instead of an object", "[\"showInDock\"]"},
      {"a bare string", "\"settings\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host::store::reset_for_tests();
    fs::remove_all(dir());
    testkit::write_file(file(), row.content);

    auto store = host::store::open("settings.json");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE((*store)->keys().empty());
    auto names = names_in_dir();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("settings.json.unreadable-", 0), 0u) << names[0];
    const fs::path aside = dir() / names[0];

    (*store)->set("soundEffects", true);
    ASSERT_TRUE((*store)->save());
    EXPECT_EQ(on_disk(), json({{"soundEffects", true}}));
    EXPECT_EQ(testkit::read_file(aside), row.content);  // the user's bytes are still there, unchanged
  }
}

TEST_F(StoreTest, AFolderWhereTheFileShouldBeIsMovedAsideWithItsContent) {
  testkit::write_file(file() / "note.txt", "mine");
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store) << store.error().message;
  auto names = names_in_dir();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(testkit::read_file(dir() / names[0] / "note.txt"), "mine");
  (*store)->set("language", "en");
  EXPECT_TRUE((*store)->save());
}

TEST_F(StoreTest, ASecondUnreadableFileTheSameSecondGetsItsOwnName) {
  for (int i = 0; i < 2; ++i) {
    host::store::reset_for_tests();
    testkit::write_file(file(), "not json " + std::to_string(i));
    ASSERT_TRUE(host::store::open("settings.json"));
  }
  std::vector<std::string> contents;
  for (auto& name : names_in_dir()) contents.push_back(testkit::read_file(dir() / name));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"not json 0", "not json 1"}));
}

TEST_F(StoreTest, AFailedOrInterruptedSaveLeavesThePreviousFileWholeAndKeepsTheValue) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  (*store)->set("language", "en");
  ASSERT_TRUE((*store)->save());
  const std::string before = testkit::read_file(file());

  (*store)->set("language", "de");
  (*store)->set("bulk", std::string(64 * 1024, 'x'));
  host::set_write_fault(common::WriteFault::DiskFull);
  auto full = (*store)->save();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "disk_full");
  EXPECT_EQ(testkit::read_file(file()), before);
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"settings.json"}));

  host::set_write_fault(common::WriteFault::CrashBeforeRename);
  EXPECT_FALSE((*store)->save());
  EXPECT_EQ(testkit::read_file(file()), before);  // the crash left only a temporary beside it

  // The next start reads the old file and is not confused by the leftover temporary.
  host::store::reset_for_tests();
  host::set_write_fault(common::WriteFault::None);
  auto reopened = host::store::open("settings.json");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get("language"), json("en"));

  // Without a fault, the value kept in memory reaches the disk with the next save.
  host::store::reset_for_tests();
  auto again = host::store::open("settings.json");
  (*again)->set("language", "de");
  ASSERT_TRUE((*again)->save());
  EXPECT_EQ(on_disk()["language"], "de");
}

TEST_F(StoreTest, WritersOfDifferentKeysOnManyThreadsLoseNothing) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 8; ++i) {
        (*store)->set("key" + std::to_string(w), i);
        EXPECT_TRUE((*store)->save());
      }
    });
  }
  for (auto& t : writers) t.join();
  json want;
  for (int w = 0; w < 6; ++w) want["key" + std::to_string(w)] = 7;
  EXPECT_EQ(on_disk(), want);
}

TEST_F(StoreTest, ASetWithoutASaveReachesTheDiskAfterTheAutoSaveDelay) {
  host::store::set_options_for_tests({.auto_save_delay = 30ms});
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  (*store)->set("muteMusic", true);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(file()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(on_disk(), json({{"muteMusic", true}}));
}

TEST_F(StoreTest, ReloadReadsTheFileAgain) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  testkit::write_file(file(), R"({"hotkey": "Control+Space"})");
  ASSERT_TRUE((*store)->reload());
  EXPECT_EQ((*store)->get("hotkey"), json("Control+Space"));
}

TEST_F(StoreTest, StoresAreNamedByPlainJsonFileNamesOnly) {
  for (const char* name : {"../settings.json", "/etc/passwd", "sub/settings.json", ".hidden.json", "settings.txt",
                           "settings", "", ".json", "settings json.json", "..\\x.json"}) {
    SCOPED_TRACE(name);
    auto refused = host::store::open(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_store_path");
  }
  EXPECT_FALSE(fs::exists(home_.path() / "Library"));
  EXPECT_TRUE(host::store::open("meeting-cache_v2.json"));
}

}  // namespace
