// The key-value store behind "settings.json": what reaches the disk, what
// survives a failed or interrupted write, and what happens to a file that
// cannot be read.
#include "host/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/atomic_file.h"
#include "host/store_testing.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "host/write_fault_testing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The open stores, their options and the write fault are shared by the whole process, so the
// fixture puts them back both before and after a test. Each test also gets its own HOME, and with
// it its own data folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::store::reset_for_tests();
    host::store::set_options_for_tests({});
    host::set_write_fault(common::WriteFault::None);
  }
  // This runs while the fixture's members still exist. StoreTimingTest relies on that: its
  // before_write option captures the fixture, so the default options have to be back before the
  // object is destroyed.
  void TearDown() override {
    host::set_write_fault(common::WriteFault::None);
    host::store::set_options_for_tests({});
    host::store::reset_for_tests();
  }

  fs::path dir() const { return testkit::data_dir_in(home_.path()); }
  fs::path file() const { return dir() / "settings.json"; }
  json on_disk() const { return json::parse(testkit::read_file(file())); }
  // Sorted because a directory iterator promises no order, and the tests compare the whole list.
  std::vector<std::string> names_in_dir() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testkit::TempDir home_;
  // Must stay below home_, whose path it reads: members are initialized in the order they are
  // declared.
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
};

TEST_F(StoreTest, AFreshInstallationOpensEmptyAndTheFirstSaveCreatesTheFileWithThatKey) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_FALSE(fs::exists(dir()));  // opening writes nothing
  EXPECT_EQ((*store)->get("showInDock"), std::nullopt);
  ASSERT_TRUE((*store)->set("showInDock", false));
  ASSERT_TRUE((*store)->save());
  // Compared as text rather than as parsed JSON, which pins the two-space indent and the final
  // newline as well.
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
  ASSERT_TRUE((*a)->set("inputDevice", nullptr));
  auto stored_null = (*b)->get("inputDevice");
  ASSERT_TRUE(stored_null);  // a stored null is a value, not a missing key
  EXPECT_TRUE(stored_null->is_null());
  EXPECT_EQ(host::store::find((*a)->id()), *a);
  // The explicit string_view selects the lookup by name, beside the one by id above. As the next
  // line shows, find does not open a store that nobody has opened: it answers null.
  EXPECT_EQ(host::store::find(std::string_view("settings.json")), *a);
  EXPECT_EQ(host::store::find(std::string_view("other.json")), nullptr);
}

TEST_F(StoreTest, UnreadableFilesAreKeptAsideUntouchedAndTheStoreOpensEmpty) {
  struct Row {
    const char* name;
    std::string content;
  };
  // The first two contents are not valid JSON, while the last two parse but are not objects. The
  // store treats them alike, because its map can come only from an object.
  const std::vector<Row> rows = {
      {"truncated in the middle", "{\n  \"hotkey\": \"Option+Sp"},
      {"empty", ""},
      {"a list instead of an object", "[\"showInDock\"]"},
      {"a bare string", "\"settings\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row's store has to be forgotten first, so that open reads the new file instead
    // of sharing a map that is already in memory.
    host::store::reset_for_tests();
    fs::remove_all(dir());
    testkit::write_file(file(), row.content);

    auto store = host::store::open("settings.json");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE((*store)->keys().empty());
    auto names = names_in_dir();
    // A single name means the file was renamed, not copied: settings.json itself is gone until the
    // save below creates it again.
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // name varies.
    EXPECT_EQ(names[0].rfind("settings.json.unreadable-", 0), 0u) << names[0];
    const fs::path aside = dir() / names[0];

    ASSERT_TRUE((*store)->set("soundEffects", true));
    ASSERT_TRUE((*store)->save());
    EXPECT_EQ(on_disk(), json({{"soundEffects", true}}));
    EXPECT_EQ(testkit::read_file(aside), row.content);  // the user's bytes are still there, unchanged
  }
}

TEST_F(StoreTest, AFolderWhereTheFileShouldBeIsMovedAsideWithItsContent) {
  // Writing a file beneath settings.json turns that name into a folder.
  testkit::write_file(file() / "note.txt", "mine");
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store) << store.error().message;
  auto names = names_in_dir();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(testkit::read_file(dir() / names[0] / "note.txt"), "mine");
  ASSERT_TRUE((*store)->set("language", "en"));
  // The save can succeed only because the folder is out of the way, as a file cannot be renamed
  // over a directory.
  EXPECT_TRUE((*store)->save());
}

TEST_F(StoreTest, ASecondUnreadableFileTheSameSecondGetsItsOwnName) {
  for (int i = 0; i < 2; ++i) {
    host::store::reset_for_tests();
    // Each round writes different bytes. If the second file took the name of the first, only "not
    // json 1" would be left and the comparison below would fail.
    testkit::write_file(file(), "not json " + std::to_string(i));
    ASSERT_TRUE(host::store::open("settings.json"));
  }
  std::vector<std::string> contents;
  for (auto& name : names_in_dir()) contents.push_back(testkit::read_file(dir() / name));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"not json 0", "not json 1"}));
}

TEST_F(StoreTest, AFailedOrInterruptedSaveLeavesThePreviousFileWholeAndKeepsTheValue) {
  // Only the saves this test makes may write: an automatic one landing between
  // a set and the fault (a slow machine) would change the file it compares.
  host::store::set_options_for_tests({.auto_save_delay = std::chrono::hours(1)});
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("language", "en"));
  ASSERT_TRUE((*store)->save());
  const std::string before = testkit::read_file(file());

  ASSERT_TRUE((*store)->set("language", "de"));
  ASSERT_TRUE((*store)->set("bulk", std::string(64 * 1024, 'x')));
  host::set_write_fault(common::WriteFault::DiskFull);
  auto full = (*store)->save();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "disk_full");
  EXPECT_EQ(testkit::read_file(file()), before);
  // A full disk is a failure the program lives through, so it clears up its own temporary. The
  // simulated crash below cannot, and leaves one for the next open to remove.
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"settings.json"}));

  host::set_write_fault(common::WriteFault::CrashBeforeRename);
  EXPECT_FALSE((*store)->save());
  EXPECT_EQ(testkit::read_file(file()), before);  // the crash left only a temporary beside it

  // The next start reads the old file, and removes the leftover temporary.
  ASSERT_TRUE(fs::exists(dir() / "settings.json.tmp"));
  // `store` is still held and has "de" in memory. Only because the registry forgets it does the
  // next open go to the file, where "en" is the last value that was saved.
  host::store::reset_for_tests();
  host::set_write_fault(common::WriteFault::None);
  auto reopened = host::store::open("settings.json");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get("language"), json("en"));
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"settings.json"}));

  // Without a fault, the value kept in memory reaches the disk with the next save.
  host::store::reset_for_tests();
  auto again = host::store::open("settings.json");
  ASSERT_TRUE((*again)->set("language", "de"));
  ASSERT_TRUE((*again)->save());
  EXPECT_EQ(on_disk()["language"], "de");
}

TEST_F(StoreTest, WritersOfDifferentKeysOnManyThreadsLoseNothing) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    // w is captured by value because the loop changes it while the threads are already running.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE((*store)->set("key" + std::to_string(w), i));
        EXPECT_TRUE((*store)->save());
      }
    });
  }
  for (auto& t : writers) t.join();
  json want;
  for (int w = 0; w < 6; ++w) want["key" + std::to_string(w)] = 7;
  // Every save writes the whole map, so an older map written over a newer one would bring back an
  // old number or drop another writer's key. Each thread counts from 0 to 7, hence 7 for all six
  // keys.
  EXPECT_EQ(on_disk(), want);
}

TEST_F(StoreTest, ASetWithoutASaveReachesTheDiskAfterTheAutoSaveDelay) {
  host::store::set_options_for_tests({.auto_save_delay = 30ms});
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("muteMusic", true));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(file()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // A save fills a temporary and then renames it, so once the file exists it is whole and can be
  // parsed right away.
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(on_disk(), json({{"muteMusic", true}}));
}

TEST_F(StoreTest, ReloadReadsTheFileAgain) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  // The file appears only after the store was opened empty, so the value can come from nothing but
  // reload.
  testkit::write_file(file(), R"({"hotkey": "Control+Space"})");
  ASSERT_TRUE((*store)->reload());
  EXPECT_EQ((*store)->get("hotkey"), json("Control+Space"));
}

TEST_F(StoreTest, StoresAreNamedByPlainJsonFileNamesOnly) {
  // The names cover paths upward, absolute and into a folder, a leading dot, a wrong or absent
  // extension, an extension with nothing before it, a space and a backslash. The name accepted at
  // the end shows that hyphens, underscores and digits are fine.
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


// A clock whose timers run only when the test moves it, on the test's thread.
class HandClock final : public platform::Clock {
 public:
  // Both readings stay fixed. Only the timers move, by the separate count in now_, so code that
  // measures elapsed time with this clock sees none.
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{}; }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::time_point{}; }
  // Stores the moment the timer is due, not the delay: 100 ms asked for when now_ is 50 ms gives
  // 150 ms. Ids start at 1, so 0 is never handed out.
  platform::TimerId after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    timers_[next_] = {now_ + delay, std::move(task)};
    return next_++;
  }
  // Answers false once the timer has been taken by advance, even if its task has yet to run; such
  // a task can no longer be stopped.
  bool cancel(platform::TimerId id) override {
    std::lock_guard<std::mutex> lock(mu_);
    return timers_.erase(id) == 1;
  }
  // Takes the due tasks out under the lock and runs them after releasing it, because a task may
  // call after() or cancel(), and locking mu_ twice on one thread is not allowed. Tasks run in the
  // order their timers were made, not by due time: timers of 50 ms and then 20 ms, both due in one
  // step, run in that order. A timer armed by a task waits for the next advance.
  void advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now_ += by;
      for (auto it = timers_.begin(); it != timers_.end();) {
        // A timer due exactly now fires: one set at 0 for 100 ms runs on advance(100ms), since 100
        // is not greater than 100.
        if (it->second.first > now_) {
          ++it;
          continue;
        }
        due.push_back(std::move(it->second.second));
        it = timers_.erase(it);
      }
    }
    for (auto& task : due) task();
  }
  size_t pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return timers_.size();
  }

 private:
  mutable std::mutex mu_;
  std::chrono::milliseconds now_{0};
  std::map<platform::TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  platform::TimerId next_ = 1;
};

// The scheduler state of one of our threads ('R' running, 'S' asleep, ...).
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The thread's name stands in parentheses and may itself hold spaces or a ')', so the last one
  // is searched for. In "12 (a) b) S 1" the state is two characters after it, the S. A thread that
  // has ended gives no text and so '?'.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Takes chance out of the auto-save: timers fire only when the test moves the clock, their work
// runs on that same thread, and each write is counted just before it happens.
class StoreTimingTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base class comes first, because it sets the default options and would otherwise wipe out
    // those set here.
    StoreTest::SetUp();
    host::store::Options o;
    o.clock = clock_;
    o.run_blocking = [](std::function<void()> task) { task(); };  // on the thread that moves the clock
    o.before_write = [this] {
      // Counted before the hook runs, so a write that the hook holds up is already included.
      writes_.fetch_add(1);
      if (before_write_) before_write_();
    };
    host::store::set_options_for_tests(o);
  }

  std::shared_ptr<HandClock> clock_ = std::make_shared<HandClock>();
  // Atomic because an explicit save and an auto-save may write from different threads.
  std::atomic<int> writes_{0};
  // Empty unless a test sets it. It is called on whichever thread saves, so it has to be set
  // before that thread starts.
  std::function<void()> before_write_;
};

TEST_F(StoreTimingTest, AnAutoSaveThatFiresDuringAnExplicitSaveWritesNothingOnceThatSaveIsDone) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("showInDock", false));

  // The explicit save stops in the middle of its write until the test lets it go on.
  std::promise<void> writing, go_on;
  auto go_on_future = go_on.get_future().share();
  // Only the first write is held up; a second would pass through and be counted, and setting the
  // promise twice would throw. The flag sits behind a shared_ptr because std::function needs a
  // copyable callable and a once_flag cannot be copied.
  before_write_ = [&, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] {
      writing.set_value();
      go_on_future.wait_for(10s);
    });
  };
  std::thread explicit_save([&] { EXPECT_TRUE((*store)->save()); });
  ASSERT_EQ(writing.get_future().wait_for(5s), std::future_status::ready);

  // The auto-save comes due now, on a thread of its own, and waits for its turn to write.
  std::atomic<pid_t> timer_thread{0};
  std::thread timer([&] {
    timer_thread = gettid();
    clock_->advance(100ms);
  });
  // The sleeping state is taken as the sign that the auto-save is waiting behind the explicit one.
  // Letting the save go on earlier could finish it before the timer fires, and the two would never
  // overlap.
  ASSERT_TRUE(testkit::eventually([&] { return timer_thread != 0 && thread_state(timer_thread) == 'S'; }, 5s));
  go_on.set_value();
  explicit_save.join();
  timer.join();

  EXPECT_EQ(writes_.load(), 1);  // the explicit save already wrote this map
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"settings.json"}));
  EXPECT_EQ(on_disk(), json({{"showInDock", false}}));
}

TEST_F(StoreTimingTest, AStoreThatIsDroppedOrForgottenCancelsItsAutoSave) {
  for (bool forget : {false, true}) {
    SCOPED_TRACE(forget ? "forgotten by the registry" : "dropped");
    host::store::reset_for_tests();
    auto store = host::store::open("settings.json");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->set("language", "en"));
    EXPECT_EQ(clock_->pending(), 1u);
    if (forget) {
      // The test still holds its handle here, so forgetting a store has to cancel the timer even
      // while the object lives on.
      host::store::reset_for_tests();
    } else {
      host::store::flush_all();
      // exchange reads the count and sets it back to 0, so the check at the end sees only writes
      // made after this point.
      ASSERT_EQ(writes_.exchange(0), 1);  // what was unsaved is written, and the auto-save goes
      // With the folder gone, a late write would show up as a new file. The set that follows arms
      // a timer again, with a value that must never reach the disk.
      fs::remove_all(dir());
      ASSERT_TRUE((*store)->set("language", "de"));
      store = host::store::open("other.json");  // the last handle of settings.json goes
      host::store::reset_for_tests();
    }
    EXPECT_EQ(clock_->pending(), 0u);
    // An hour is far beyond the default delay, so a timer left behind would fire here.
    clock_->advance(1h);
    EXPECT_EQ(writes_.load(), 0);
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(StoreTimingTest, ASetArmsOneAutoSaveThatWritesOnlyWhatIsUnsaved) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("a", 1));
  ASSERT_TRUE((*store)->set("b", 2));
  EXPECT_EQ(clock_->pending(), 1u);  // the second set moved the first one's timer
  clock_->advance(100ms);
  EXPECT_EQ(writes_.load(), 1);
  EXPECT_EQ(on_disk(), json({{"a", 1}, {"b", 2}}));

  ASSERT_TRUE((*store)->set("c", 3));
  ASSERT_TRUE((*store)->save());
  clock_->advance(100ms);
  // The first write is the auto-save of a and b, the second the explicit save of c. The timer
  // armed by setting c must add no third.
  EXPECT_EQ(writes_.load(), 2);  // the explicit save covered it
}

// nested(3) gives "[[[]]]". The depth must be at least 1 for the result to be valid JSON.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(StoreTest, ValuesDeeperOrLargerThanTheLimitsAreRefusedAndTheOldValueStays) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("v", "before"));
  struct Row {
    const char* name;
    json value;
    const char* error;  // nullptr: stored
  };
  // 450 KB as a page sends it, 5 MB indented in the file.
  json wide = json::array();
  // An element is 8 levels deep, 9 with the outer list, so it is the size and not the depth that
  // gets this value refused.
  for (int i = 0; i < 25000; ++i) wide.push_back(json::parse(nested(8)));
  // The object inside 32 arrays makes 33 levels, so objects count like arrays. As JSON a string
  // gains two quotes: MAX_VALUE_BYTES - 2 characters take exactly MAX_VALUE_BYTES and are stored,
  // while MAX_VALUE_BYTES characters take two more and are refused.
  const std::vector<Row> rows = {
      {"32 levels", json::parse(nested(32)), nullptr},
      {"33 levels", json::parse(nested(33)), "value_too_deep"},
      {"10,000 levels", json::parse(nested(10000)), "value_too_deep"},
      {"an object 33 levels deep", json::parse(std::string(32, '[') + "{\"k\":1}" + std::string(32, ']')),
       "value_too_deep"},
      {"a long string", std::string(host::store::MAX_VALUE_BYTES, 'x'), "value_too_large"},
      {"a wide list", wide, "value_too_large"},
      {"a string just under", std::string(host::store::MAX_VALUE_BYTES - 2, 'x'), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Put back for every row, since an accepted row leaves its own value under "v".
    ASSERT_TRUE((*store)->set("v", "before"));
    auto stored = (*store)->set("v", row.value);
    if (!row.error) {
      EXPECT_TRUE(stored) << stored.error().message;
      EXPECT_EQ((*store)->get("v"), row.value);
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, row.error);
    EXPECT_EQ((*store)->get("v"), json("before"));
  }
  ASSERT_TRUE((*store)->save());
  // What was saved is the value of the last row, the string just under the limit, along with the
  // little text around it.
  EXPECT_LT(fs::file_size(file()), 2 * host::store::MAX_VALUE_BYTES);
}

TEST_F(StoreTest, AMemberOfTheFileBeyondTheLimitsIsLeftOutAndTheRestLoads) {
  testkit::write_file(file(), "{\"deep\": " + nested(5000) + ", \"language\": \"en\"}");
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  // One member beyond the limits does not make the file unreadable: it is dropped alone. The save
  // below then removes it from the disk too.
  EXPECT_EQ((*store)->keys(), (std::vector<std::string>{"language"}));
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(on_disk(), json({{"language", "en"}}));
}

TEST_F(StoreTest, OpeningRemovesOnlyTheStoresOwnLeftoverTemporary) {
  // Only the first name is the temporary of a store opened below. other.json.tmp belongs to a
  // store that is not opened, and the last two merely resemble a temporary.
  for (const char* name : {"settings.json.tmp", "other.json.tmp", "settings.json.tmp2", "settings.json.unreadable-1"}) {
    testkit::write_file(dir() / name, "{\"half\": ");
  }
  fs::create_directory(dir() / "meeting-cache_v2.json.tmp");  // not a file a save leaves
  ASSERT_TRUE(host::store::open("settings.json"));
  ASSERT_TRUE(host::store::open("meeting-cache_v2.json"));
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"meeting-cache_v2.json.tmp", "other.json.tmp",
                                                      "settings.json.tmp2", "settings.json.unreadable-1"}));
}

TEST_F(StoreTimingTest, ACompareAndSetWritesEveryKeyOnlyWhenEachStillHoldsWhatWasRead) {
  using Change = host::store::Store::Change;
  const json a = json::array({"a"}), ab = json::array({"a", "b"}), b = json::array({"b"}), c = json::array({"c"});
  const json start = json::parse(R"({"words": ["a"], "notes": [{"id": "1", "text": "x"}], "count": 1, "off": null})");
  const json huge = std::string(host::store::MAX_VALUE_BYTES, 'x');
  const std::nullopt_t missing = std::nullopt;
  // Builds entries k0, k1 and so on, each expected to be missing. With twice_at_end the last is
  // renamed to k0, so the count stays the same and the repeated keys lie as far apart as they can;
  // a check of neighbours alone would miss them.
  auto many = [](size_t count, bool twice_at_end) {
    std::vector<Change> out;
    for (size_t i = 0; i < count; ++i) out.push_back({"k" + std::to_string(i), std::nullopt, 1});
    if (twice_at_end) out.back().key = "k0";
    return out;
  };
  struct Row {
    const char* name;
    std::vector<Change> entries;
    bool written;
    const char* error = nullptr;  // the call is refused with this code
  };
  // Values are compared as JSON: the order of members does not matter and 1 equals 1.0, but a
  // stored null is not a missing key. The row that is both too large and stale is refused with an
  // error, so limits are checked before expectations. In the row before it the first entry is
  // fine, yet it must not be written either.
  const std::vector<Row> rows = {
      {"every key as read (members in any order)",
       {{"words", a, ab}, {"notes", json::parse(R"([{"text": "x", "id": "1"}])"), json::array()}},
       true},
      {"one key changed since", {{"words", a, ab}, {"notes", json::array(), json::array()}}, false},
      {"a number read as a float", {{"count", 1.0, 2}}, true},
      {"a missing key expected missing", {{"cues", missing, c}, {"words", a, json::array()}}, true},
      {"a present key expected missing", {{"words", missing, b}}, false},
      {"a missing key expected present", {{"cues", json::array(), c}}, false},
      {"a missing key expected null", {{"cues", json(nullptr), c}}, false},
      {"a stored null expected missing", {{"off", missing, true}}, false},
      {"a stored null expected null", {{"off", json(nullptr), true}}, true},
      {"a value too large", {{"words", a, a}, {"notes", start["notes"], huge}}, false, "value_too_large"},
      {"a value too large, expected stale", {{"words", b, huge}}, false, "value_too_large"},
      {"a key named twice", {{"words", a, b}, {"words", a, c}}, false, "duplicate_key"},
      {"as many keys as one call may set", many(host::store::MAX_CHANGES_PER_CALL, false), true},
      {"the first key named again last", many(host::store::MAX_CHANGES_PER_CALL, true), false, "duplicate_key"},
      {"one key more than a call may set", many(host::store::MAX_CHANGES_PER_CALL + 1, false), false, "too_many_keys"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a file of its own, so nothing written by one row is the starting point of the
    // next.
    auto store = host::store::open("cas-" + std::to_string(++n) + ".json");
    ASSERT_TRUE(store);
    for (const auto& [key, value] : start.items()) ASSERT_TRUE((*store)->set(key, value));
    // Lets the auto-save armed by the sets above run off. Any timer pending after the call was
    // then armed by the call itself.
    clock_->advance(100ms);
    ASSERT_EQ(clock_->pending(), 0u);

    auto answer = (*store)->set_if_unchanged(row.entries);
    json want = start;
    if (row.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, row.error);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(*answer, row.written);
    }
    if (row.written) {
      for (const auto& change : row.entries) want[change.key] = change.value;
    }
    // Only a change arms the auto-save.
    EXPECT_EQ(clock_->pending(), row.written ? 1u : 0u);
    // Comparing the whole map shows that a refused or stale call changed no key at all, not merely
    // the one at fault.
    EXPECT_EQ((*store)->snapshot(), want);
  }
}

TEST_F(StoreTest, TwoWritersAppendingToOneListWithCompareAndSetLoseNothing) {
  auto store = host::store::open("settings.json");
  ASSERT_TRUE(store);
  constexpr int EACH = 200;
  // Read, append, write back only if unchanged; read again when another writer got there first.
  auto append = [&](const std::string& writer) {
    // A lost race costs another attempt with a fresh read, so an element is added only to the very
    // list it was computed from. The limit on attempts turns a writer that never succeeds into a
    // failure instead of a hang.
    for (int i = 0; i < EACH; ++i) {
      for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10000) << writer << " never got its turn";
        auto read = (*store)->get("words");
        json next = read.value_or(json::array());
        next.push_back(writer + std::to_string(i));
        // While the key does not exist, read is empty, which means "expected missing". Two writers
        // that both try to create the list therefore cannot both succeed.
        auto written = (*store)->set_if_unchanged({{"words", read, next}});
        ASSERT_TRUE(written) << written.error().message;
        if (*written) break;
      }
    }
  };
  std::thread a(append, "a"), b(append, "b");
  a.join();
  b.join();

  auto words = (*store)->get("words");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 2u * EACH);
  // Each writer's elements are all there, in the order it appended them.
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  for (const auto& word : *words) {
    const std::string text = word.get<std::string>();
    // The first character names the writer and the rest is its count. "b3" passes only if b0, b1
    // and b2 came before it, however the elements of a are mixed in.
    EXPECT_EQ(text.substr(1), std::to_string(next[text[0]]++)) << text;
  }
  EXPECT_EQ(next, (std::map<char, int>{{'a', EACH}, {'b', EACH}}));
}

}  // namespace
