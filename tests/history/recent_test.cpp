// The recent-dictation history: pruning, the file's lines as written and as
// read back, the writer and its checks, per-user ownership, start-up pruning,
// many writers at once, and the commands as pages call them.
#include "history/recent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "account/account_gate_testing.h"
#include "common/atomic_file.h"
#include "host/runtime_clock.h"
#include "host/store.h"
#include "platform/sim/pasteboard_sim.h"
#include "host/write_fault_testing.h"
#include "shell/in_process_app.h"
#include "host/settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using history::recent::Record;
namespace fs = std::filesystem;
namespace recent = history::recent;

// Ages and retentions share the unit of created_at_ms, so they can be subtracted and compared
// without conversion.
constexpr uint64_t HOUR_MS = 3'600'000;

// Wall-clock time, because records store milliseconds since the epoch. Tests that list or run the
// start-up pruning place their records relative to it; a fixed time would soon be older than the
// one-day default and be pruned.
uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Builds a record with valid required fields, so a test spells out only what it is about. app_name
// and reason stay unset, and an absent owner means a record made while signed out.
Record rec(std::string id, uint64_t created, std::optional<std::string> owner = std::nullopt,
           std::string text = "hello") {
  Record r;
  r.id = std::move(id);
  r.created_at_ms = created;
  r.owner = std::move(owner);
  r.mode = "dictate";
  r.text = std::move(text);
  r.pasted = true;
  return r;
}

// Keeps the order of the records, so comparing ids checks sorting as well as membership.
std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// ---- prune: one table ----

TEST(RecentPruneTest, RetentionBoundaryFutureTimesOrderAndTheTwentyFirst) {
  // prune takes the current time as an argument, so a fixed value makes the boundary exact: a
  // record at NOW - HOUR_MS has an age of precisely 3,600,000 ms.
  constexpr uint64_t NOW = 1'700'000'000'000;
  struct Row {
    const char* why;
    std::vector<Record> in;
    // No value means retention is off, which drops every record; it does not mean that there is no
    // limit.
    std::optional<uint64_t> max_age;
    std::vector<std::string> want;
  };
  std::vector<Record> twenty_one;
  std::vector<std::string> newest_twenty;
  // r0 is the newest and r20 is 20 seconds old, far inside the hour, so only the limit of 20 can
  // remove r20.
  for (int i = 0; i < 21; ++i) twenty_one.push_back(rec("r" + std::to_string(i), NOW - 1000 * i));
  for (int i = 0; i < 20; ++i) newest_twenty.push_back("r" + std::to_string(i));
  // The same records with r20 first. Cutting to 20 before sorting would lose r0, the newest,
  // instead of r20.
  std::vector<Record> twenty_one_oldest_first(twenty_one.rbegin(), twenty_one.rend());

  // A future record needs its own rule: in uint64_t, NOW minus a later time wraps to a huge
  // number, which would look like a very old record. Equal times need a stable sort, or "first"
  // and "second" could swap from one write to the next.
  const std::vector<Row> rows = {
      {"exactly as old as the retention is dropped, a millisecond younger stays",
       {rec("exact", NOW - HOUR_MS), rec("younger", NOW - HOUR_MS + 1)},
       HOUR_MS,
       {"younger"}},
      {"a record from the future is 0 ms old and stays", {rec("future", NOW + 5 * HOUR_MS)}, HOUR_MS, {"future"}},
      {"the future sorts before the present", {rec("now", NOW), rec("future", NOW + 1)}, HOUR_MS, {"future", "now"}},
      {"off drops everything", {rec("a", NOW), rec("b", NOW + 10)}, std::nullopt, {}},
      {"newest first", {rec("old", NOW - 3), rec("new", NOW - 1), rec("mid", NOW - 2)}, HOUR_MS, {"new", "mid", "old"}},
      {"equal times keep their file order",
       {rec("first", NOW), rec("older", NOW - 9), rec("second", NOW)},
       HOUR_MS,
       {"first", "second", "older"}},
      {"a 21st record pushes the oldest out", twenty_one, HOUR_MS, newest_twenty},
      {"the 20 kept are the newest, whatever the file order", twenty_one_oldest_first, HOUR_MS, newest_twenty},
      {"age counts from now, at epoch 0", {rec("zero", 0)}, HOUR_MS, {}},
      {"nothing stays nothing", {}, HOUR_MS, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(ids(recent::prune(row.in, NOW, row.max_age)), row.want);
  }
}

// ---- the data folder, the settings store, the signed-in user ----

class RecentFileTest : public ::testing::Test {
 protected:
  // Each test starts signed out, with no write fault and an emptied settings store. The store and
  // the fault are reached through free functions rather than fixture members, so a value left by
  // one test would carry over to the next.
  void SetUp() override {
    host::store::reset_for_tests();
    account::account_gate::testing::sign_in_as(*gateway_, std::nullopt);

    host::set_write_fault(common::WriteFault::None);
  }
  void TearDown() override {
    // Queued writes must finish first. One still running would otherwise overlap the resets below,
    // or write into the temporary folder while it is being taken down.
    EXPECT_TRUE(history_->wait_for_pending_writes(10s));
    host::set_write_fault(common::WriteFault::None);
    account::account_gate::testing::sign_in_as(*gateway_, std::nullopt);
    host::store::reset_for_tests();
  }

  fs::path data_dir() const { return testkit::data_dir_in(home_.path()); }
  fs::path file() const { return data_dir() / "recent.jsonl"; }
  // Goes around the writer: no pruning, sorting or owner check. That lets a test put stale or
  // foreign records in the file and watch what the code under test does with them.
  void put_lines(const std::vector<Record>& records) {
    std::string text;
    for (const auto& r : records) text += recent::to_line(r) + "\n";
    testkit::write_file(file(), text);
  }
  // Parses the file as it stands, without the lock and without filtering by age or owner. Tests
  // wait for pending writes before calling it, and it shows whether a listing also rewrote the
  // file.
  std::vector<Record> on_disk() const { return recent::read(file()); }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  static void set_retention(json value) { ASSERT_TRUE(host::store_value("recentRetention", std::move(value))); }
  // list expects the caller to hold the history lock and to pass the user. The user is read here
  // at each call, so a sign-in between two calls changes the result.
  std::vector<Record> listed() {
    auto held = recent::lock(*history_);
    return recent::list(held, gateway_->user_id());
  }

  // The folder is declared first because home_env_ is initialised from its path. Members are
  // destroyed in reverse order, so the folder object goes last.
  testkit::TempDir home_;
  testkit::ScopedEnv home_env_{"HOME", home_.str()};
  std::shared_ptr<account::GatewayState> gateway_ = std::make_shared<account::GatewayState>();
  std::shared_ptr<history::HistoryState> history_ = std::make_shared<history::HistoryState>(host::runtime_clock());
};

TEST_F(RecentFileTest, LinesAreCompactKeysInOrderAbsentValuesNullAndOnlyTheUserMayRead) {
  // The text holds what a line format could damage: outer spaces, curly quotes, a backslash and a
  // final newline.
  Record full = rec("7-1700000000123", 1700000000123, "user-1", "  Dear Sam, “quoted” \\ done\n");
  full.mode = "translate";
  full.app_name = "Gmail";
  Record failed = rec("8-1700000000000", 1700000000000, std::nullopt, "Hallo");
  failed.mode = "assistant";
  failed.pasted = false;
  failed.reason = "Assistant failed";
  recent::write(file(), {full, failed});

  // Compared as bytes, since comparing parsed JSON would not notice a different key order or extra
  // white space. The newline inside the text must be escaped, or one record would spread over two
  // lines and neither would parse.
  EXPECT_EQ(testkit::read_file(file()),
            "{\"id\":\"7-1700000000123\",\"createdAtMs\":1700000000123,\"owner\":\"user-1\",\"mode\":\"translate\","
            "\"text\":\"  Dear Sam, “quoted” \\\\ done\\n\",\"appName\":\"Gmail\",\"pasted\":true,\"reason\":null}\n"
            "{\"id\":\"8-1700000000000\",\"createdAtMs\":1700000000000,\"owner\":null,\"mode\":\"assistant\","
            "\"text\":\"Hallo\",\"appName\":null,\"pasted\":false,\"reason\":\"Assistant failed\"}\n");
  // Whole records are compared here, so null must come back as an absent value and the outer
  // spaces must survive reading.
  EXPECT_EQ(on_disk(), (std::vector<Record>{full, failed}));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Masks off the file type and keeps the permission bits. A file created the ordinary way under
  // umask 022 would be 0644 and fail.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Writing no records removes the file instead of leaving an empty one. Later tests rely on this
  // when they take a vanished file as proof of an empty history.
  recent::write(file(), {});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RecentFileTest, BadLinesAreSkippedAndTheOthersStillCount) {
  // Times of 5 ms and 4 ms after the epoch are fine here, because reading only parses lines;
  // pruning by age is a separate step.
  const std::string good_a = recent::to_line(rec("a", 5));
  const std::string good_b = recent::to_line(rec("b", 4));
  struct Row {
    const char* why;
    std::string content;
    // Ids in file order. For the content with the bytes ff fe the list is empty although both
    // neighbours are good: invalid UTF-8 costs the whole file, not just its line.
    std::vector<std::string> want;
  };
  // Nearly every bad line has a single fault, so each row pins one check. The time must be a JSON
  // integer: 2.0 is refused although its value is whole, and 18446744073709551616 is 2^64, one
  // more than uint64_t holds. Two objects on one line lose both, because a line is parsed as a
  // unit and nothing is salvaged from it. Only owner, appName and reason may be absent or null.
  const std::vector<Row> rows = {
      {"an empty object", good_a + "\n{}\n" + good_b + "\n", {"a", "b"}},
      {"an empty line and a trailing blank line", "\n" + good_a + "\n\n" + good_b + "\n\n", {"a", "b"}},
      {"broken JSON", good_a + "\n{\"id\":\"x\",\"createdAtMs\":1,\n" + good_b + "\n", {"a", "b"}},
      {"a negative time",
       good_a + "\n{\"id\":\"n\",\"createdAtMs\":-1,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n",
       {"a"}},
      {"a fractional time",
       "{\"id\":\"f\",\"createdAtMs\":1.5,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" + good_b,
       {"b"}},
      {"a whole time written as a fraction",
       "{\"id\":\"f\",\"createdAtMs\":2.0,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" + good_b,
       {"b"}},
      {"a time past 64 bits",
       "{\"id\":\"big\",\"createdAtMs\":18446744073709551616,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" +
           good_b,
       {"b"}},
      {"the time as text",
       "{\"id\":\"s\",\"createdAtMs\":\"5\",\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" + good_b,
       {"b"}},
      {"a missing required key",
       "{\"id\":\"m\",\"createdAtMs\":5,\"mode\":\"dictate\",\"text\":\"t\"}\n" + good_b,
       {"b"}},
      {"a key given twice",
       "{\"id\":\"d\",\"id\":\"e\",\"createdAtMs\":5,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" + good_b,
       {"b"}},
      {"an owner of the wrong type",
       "{\"id\":\"o\",\"createdAtMs\":5,\"owner\":7,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":true}\n" + good_b,
       {"b"}},
      {"pasted as a string",
       "{\"id\":\"p\",\"createdAtMs\":5,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":\"true\"}\n" + good_b,
       {"b"}},
      {"a list instead of an object", "[1,2]\n" + good_b, {"b"}},
      {"two objects on one line", good_a + good_a + "\n" + good_b, {"b"}},
      {"optional keys missing or null, unknown keys ignored",
       "{\"id\":\"min\",\"createdAtMs\":5,\"mode\":\"dictate\",\"text\":\"t\",\"pasted\":false,\"extra\":[1]}\n"
       "{\"id\":\"nul\",\"createdAtMs\":5,\"owner\":null,\"mode\":\"x\",\"text\":\"\",\"appName\":null,\"pasted\":true,"
       "\"reason\":null}",
       {"min", "nul"}},
      {"carriage returns before the line ends", good_a + "\r\n" + good_b + "\r\n", {"a", "b"}},
      {"a last line without its newline", good_a + "\n" + good_b, {"a", "b"}},
      {"a file that is not UTF-8 reads as empty", good_a + "\n\xff\xfe\n" + good_b + "\n", {}},
      {"an empty file", "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    testkit::write_file(file(), row.content);
    EXPECT_EQ(ids(on_disk()), row.want);
  }
  // Reading a path that does not exist gives an empty list and no exception, which matters because
  // clearing the history deletes the file.
  fs::remove(file());
  EXPECT_TRUE(on_disk().empty());  // a missing file
}

TEST_F(RecentFileTest, RetentionComesFromTheSettingsFileAndUnknownValuesMeanADay) {
  struct Row {
    const char* why;
    // No value leaves the key out of the file, while json(nullptr) writes the key with a null.
    // They are different inputs with the same result, one day.
    std::optional<json> stored;
    // No value here is the answer for "off", and must stay distinct from the 24-hour fallback:
    // mixing them up would delete a history because of a misspelt setting.
    std::optional<uint64_t> want;
  };
  const std::vector<Row> rows = {
      {"1h", json("1h"), HOUR_MS},
      {"24h", json("24h"), 24 * HOUR_MS},
      {"7d", json("7d"), 7 * 24 * HOUR_MS},
      {"off keeps nothing", json("off"), std::nullopt},
      {"another string", json("48h"), 24 * HOUR_MS},
      {"a different case", json("OFF"), 24 * HOUR_MS},
      {"a number", json(3600), 24 * HOUR_MS},
      {"null", json(nullptr), 24 * HOUR_MS},
      {"never set", std::nullopt, 24 * HOUR_MS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Emptied for each row, so that retention() has to load the file written just below instead of
    // answering from the previous row's values.
    host::store::reset_for_tests();
    json settings = json::object();
    if (row.stored) settings["recentRetention"] = *row.stored;
    testkit::write_file(data_dir() / "settings.json", settings.dump());
    EXPECT_EQ(recent::retention(), row.want);
  }
  // A settings file that cannot be used at all.
  host::store::reset_for_tests();
  // Without HOME the settings file cannot be located, and the answer must still be a day rather
  // than "off". The check below is an EXPECT, so HOME is put back even if it fails.
  unsetenv("HOME");
  EXPECT_EQ(recent::retention(), 24 * HOUR_MS);
  setenv("HOME", home_.str().c_str(), 1);
}

TEST_F(RecentFileTest, TheWriterKeepsTextAsGivenAndDropsWhatMustNotBeKept) {
  account::account_gate::testing::sign_in_as(*gateway_, "user-a");
  // The number 12 becomes the first part of the record's id, followed by a hyphen and the creation
  // time.
  recent::record(history_, gateway_, 12, "dictate", "  with spaces  ", "Notes", true, std::nullopt);
  // The text ends in a no-break space, so it counts as blank only if the check knows Unicode white
  // space; an ASCII-only test would keep it.
  recent::record(history_, gateway_, 13, "dictate", " \t\n\u00a0", std::nullopt, true, std::nullopt);  // blank
  recent::record(history_, gateway_, 14, "translate", "", std::nullopt, false, "Translation failed");  // empty
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  auto records = on_disk();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "  with spaces  ");
  EXPECT_EQ(records[0].owner, "user-a");
  EXPECT_EQ(records[0].app_name, "Notes");
  EXPECT_EQ(records[0].id, "12-" + std::to_string(records[0].created_at_ms));
  // The subtraction is unsigned, so a creation time later than now would wrap to a huge number and
  // fail as well.
  EXPECT_LE(now_ms() - records[0].created_at_ms, 60'000u);

  // The user signs out between the dictation and the write: the record is dropped.
  {
    // Holding the lock keeps the queued write from running until the user has changed, which makes
    // the order certain. It also shows that record() only queues its work: if it waited for this
    // lock on the calling thread, the test would hang.
    auto held = recent::lock(*history_);
    recent::record(history_, gateway_, 15, "dictate", "after sign-out", std::nullopt, true, std::nullopt);
    account::account_gate::testing::sign_in_as(*gateway_, std::nullopt);
  }
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  EXPECT_EQ(on_disk().size(), 1u);

  // Another user signs in meanwhile: dropped too.
  account::account_gate::testing::sign_in_as(*gateway_, "user-a");
  {
    // The owner has to be fixed when record() is called and compared again at the write. Reading
    // it only at the write would store the words of user-a under user-b.
    auto held = recent::lock(*history_);
    recent::record(history_, gateway_, 16, "dictate", "for a", std::nullopt, true, std::nullopt);
    account::account_gate::testing::sign_in_as(*gateway_, "user-b");
  }
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  // The older record of user-a survives although user-b is signed in, so a dropped write must give
  // up before it touches the file. A completed write as user-b would have removed that line.
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{records[0].id}));

  // Retention off: nothing is written, the file stays as it was.
  account::account_gate::testing::sign_in_as(*gateway_, "user-a");
  set_retention("off");
  // Recording with retention off leaves old records in place; it is listing and start-up that
  // remove them.
  recent::record(history_, gateway_, 17, "dictate", "not kept", std::nullopt, true, std::nullopt);
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{records[0].id}));
}

TEST_F(RecentFileTest, AnotherUsersRecordsLeaveTheFileWhenTheNextUserListsOrRecords) {
  const uint64_t now = now_ms();
  // The unowned record sits between the two owned ones, so filtering has to preserve the order of
  // what remains. All three are seconds old and well within the default day.
  put_lines({rec("a1", now - 1000, "user-a"), rec("anon", now - 2000), rec("a2", now - 3000, "user-a")});

  // Signed out: only records without an owner show, and the file is left alone.
  const auto before = testkit::read_file(file());
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"anon"}));
  EXPECT_EQ(testkit::read_file(file()), before);

  // User A: sees their own, and the file keeps only theirs.
  account::account_gate::testing::sign_in_as(*gateway_, "user-a");
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"a1", "a2"}));
  // "anon" is gone as well: for a signed-in user, a record without an owner counts as somebody
  // else's.
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"a1", "a2"}));

  // User B signs in: nothing to see, and A's history is gone from the disk.
  account::account_gate::testing::sign_in_as(*gateway_, "user-b");
  EXPECT_TRUE(listed().empty());
  // Filtering left nothing to write, and an empty history means no file.
  EXPECT_FALSE(fs::exists(file()));

  // Recording as B also removes any other owner's lines.
  put_lines({rec("a3", now - 500, "user-a"), rec("anon2", now - 600)});
  recent::record(history_, gateway_, 3, "dictate", "b's words", std::nullopt, true, std::nullopt);
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  auto records = on_disk();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].owner, "user-b");
  EXPECT_EQ(records[0].text, "b's words");
}

TEST_F(RecentFileTest, ListingPrunesByTheRetentionAndOffEmptiesTheFile) {
  const uint64_t now = now_ms();
  account::account_gate::testing::sign_in_as(*gateway_, "u");
  set_retention("1h");
  // The stale record is two hours old: outside the one hour set here, yet inside the 24-hour
  // default, so the test fails if the setting is not read.
  put_lines({rec("fresh", now - 60'000, "u"), rec("stale", now - 2 * HOUR_MS, "u")});
  EXPECT_EQ(ids(listed()), (std::vector<std::string>{"fresh"}));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"fresh"}));

  set_retention("off");
  // The file still holds "fresh", which is a minute old. With retention off, the listing drops it
  // and deletes the file.
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RecentFileTest, StartUpPrunesEveryOwnersRecordsByAgeAndCount) {
  const uint64_t now = now_ms();
  std::vector<Record> lines;
  // n0 is one second old and n21 is 22 seconds old, with odd numbers owned by x and even ones by
  // y. The limit of 20 removes n20 and n21; the 25-hour-old line added next is past the default
  // retention.
  for (int i = 0; i < 22; ++i) lines.push_back(rec("n" + std::to_string(i), now - 1000 * (i + 1), i % 2 ? "x" : "y"));
  lines.push_back(rec("day-old", now - 25 * HOUR_MS, "y"));
  put_lines(lines);
  // Start-up pruning gets no gateway state, so it has no user to filter by. It works before
  // returning, which is why the file is read at once without waiting for writes.
  recent::on_launch(*history_);
  auto kept = on_disk();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().id, "n0");
  EXPECT_EQ(kept.back().id, "n19");
  EXPECT_EQ(kept[1].owner, "x");  // owners are not filtered at start

  set_retention("off");
  recent::on_launch(*history_);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RecentFileTest, ACrashBeforeTheRenameLeavesThePreviousHistoryWhole) {
  const uint64_t now = now_ms();
  // These records have no owner, which matches the signed-out user of this test; otherwise the
  // later write would remove them as foreign.
  put_lines({rec("kept-1", now - 2000), rec("kept-2", now - 3000)});
  host::set_write_fault(common::WriteFault::CrashBeforeRename);
  recent::record(history_, gateway_, 50, "dictate", "lost in the crash", std::nullopt, false, "Translation failed");
  // True means that the queue is empty, not that the writes succeeded: this one failed on purpose
  // and the wait still reports true.
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"kept-1", "kept-2"}));

  // The next write after the "restart" still finds both undelivered entries.
  host::set_write_fault(common::WriteFault::None);
  recent::record(history_, gateway_, 51, "dictate", "next", std::nullopt, true, std::nullopt);
  ASSERT_TRUE(history_->wait_for_pending_writes(5s));
  auto records = on_disk();
  // Three and not four: the record lost in the crash is not tried again. The new one has the
  // latest time, so it comes first.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "next");
  EXPECT_EQ(ids({records[1], records[2]}), (std::vector<std::string>{"kept-1", "kept-2"}));
}

TEST_F(RecentFileTest, ManyWritersWhileListingLeaveAtMostTwentySortedRecordsAndNeverATornFile) {
  account::account_gate::testing::sign_in_as(*gateway_, "u");
  // 8 writers with 12 records each make 96, far more than the 20 kept, so pruning runs again and
  // again while the readers look on.
  constexpr int WRITERS = 8;
  constexpr int PER_WRITER = 12;
  std::atomic<bool> done{false};
  // The threads only count what goes wrong; the counts are checked on the test's own thread after
  // the joins.
  std::atomic<int> bad_lists{0};
  std::atomic<int> torn_reads{0};
  std::atomic<int> raw_reads{0};

  // A reader of the raw bytes, without the lock, as a crash at any moment would leave them.
  std::thread raw([&] {
    while (!done.load()) {
      std::this_thread::yield();
      std::error_code ec;
      if (!fs::exists(file(), ec)) continue;
      std::string bytes;
      try {
        bytes = testkit::read_file(file());
      } catch (...) {
        continue;  // renamed away between the check and the open
      }
      ++raw_reads;
      size_t lines = 0;
      // An existing file must have content and end with a newline, because an empty history is
      // stored as no file. The final newline also means that the search below finds an end for
      // every line.
      bool whole = !bytes.empty() && bytes.back() == '\n';
      for (size_t start = 0; whole && start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        whole = recent::parse_line(std::string_view(bytes).substr(start, end - start)).has_value();
        ++lines;
        start = end + 1;
      }
      if (!whole || lines > recent::MAX_RECORDS) ++torn_reads;
    }
  });
  std::thread lister([&] {
    while (!done.load()) {
      // Listing takes the lock, prunes, and may rewrite the file, so it competes with the writers
      // and does more than read.
      auto records = listed();
      // With a strict comparison, records made in the same millisecond count as sorted in either
      // order.
      bool sorted = std::is_sorted(records.begin(), records.end(),
                                   [](const Record& a, const Record& b) { return a.created_at_ms > b.created_at_ms; });
      if (records.size() > recent::MAX_RECORDS || !sorted) ++bad_lists;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < PER_WRITER; ++i) {
        // Writer 3 uses 3000 to 3011, so no two calls share a number, and ids stay distinct even
        // when two records get the same millisecond.
        recent::record(history_, gateway_, static_cast<uint64_t>(w * 1000 + i), "dictate", "words " + std::to_string(i), std::nullopt, true,
                       std::nullopt);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  for (auto& t : writers) t.join();
  // Stored here and asserted only after the joins. A failed ASSERT at this point would leave the
  // function with threads still joinable, and their destructors would end the whole process.
  const bool drained = history_->wait_for_pending_writes(20s);
  done.store(true);
  raw.join();
  lister.join();

  ASSERT_TRUE(drained);
  EXPECT_EQ(bad_lists.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  // Guards against an empty proof: with no successful raw read, a torn count of zero would say
  // nothing.
  EXPECT_GT(raw_reads.load(), 0);
  auto records = on_disk();
  ASSERT_EQ(records.size(), recent::MAX_RECORDS);
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                             [](const Record& a, const Record& b) { return a.created_at_ms > b.created_at_ms; }));
  const auto all = ids(records);
  const std::set<std::string> unique(all.begin(), all.end());
  // Twenty different ids show that concurrent rewrites did not store a record twice.
  EXPECT_EQ(unique.size(), recent::MAX_RECORDS);
}

// ---- the commands, as a page calls them over the bridge ----

class RecentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {

    shell_ = std::make_unique<shelltest::InProcessApp>();
    account::account_gate::testing::sign_in_as(*shell_->app().state<account::GatewayState>(), "user-1");
    page_ = shell_->page("tray-popover");
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    // The page is closed before the application that it is connected to.
    page_.reset();
    shell_.reset();

  }
  fs::path file() const { return shell_->data_dir() / "recent.jsonl"; }
  // A command without an answer is reported by name and gives JSON null, so the caller never
  // dereferences an empty optional.
  json invoke(const std::string& cmd, json args = json::object()) {
    auto reply = page_->invoke(cmd, args);
    EXPECT_TRUE(reply.has_value()) << cmd << " got no answer";
    return reply.value_or(json());
  }

  std::unique_ptr<shelltest::InProcessApp> shell_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(RecentCommandsTest, ListCopyAndClearThroughTheBridge) {
  const uint64_t now = now_ms();
  Record mine = rec("9-1", now - 1000, "user-1", "Dear Sam,\nsee you at 5.");
  mine.app_name = "Mail";
  Record failed = rec("10-2", now - 2000, "user-1", "Bonjour");
  failed.mode = "translate";
  failed.pasted = false;
  failed.reason = "Translation failed";
  // The user-2 record is the newest of the three, so it would head the list if the owner were not
  // checked.
  std::string lines = recent::to_line(mine) + "\n" + recent::to_line(failed) + "\n" +
                      recent::to_line(rec("other", now, "user-2")) + "\n";
  testkit::write_file(file(), lines);

  auto listed = invoke("recent_list");
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  // The page's records carry no owner key. The raw strings are split only to insert the two times,
  // and the \n inside them is a JSON escape, not a line break in this source.
  EXPECT_EQ(listed["data"], json::parse(R"([
    {"id":"9-1","createdAtMs":)" + std::to_string(now - 1000) +
                                        R"(,"mode":"dictate","text":"Dear Sam,\nsee you at 5.",
     "appName":"Mail","pasted":true,"reason":null},
    {"id":"10-2","createdAtMs":)" + std::to_string(now - 2000) +
                                        R"(,"mode":"translate","text":"Bonjour",
     "appName":null,"pasted":false,"reason":"Translation failed"}])"));

  // Someone else's copy is on the pasteboard; copying replaces it with plain text only.
  auto& pasteboard = shell_->sim().pasteboard();
  // Two types are put there so that a leftover HTML version would show up; pasting into a rich
  // editor could otherwise insert the old content.
  pasteboard.take_by_other_application({{"public.html", "<b>old</b>"}, {"public.utf8-plain-text", "old"}});
  const auto count_before = pasteboard.change_count();
  auto copied = invoke("recent_copy", {{"id", "9-1"}});
  ASSERT_TRUE(copied["ok"].get<bool>()) << copied.dump();
  EXPECT_TRUE(copied["data"].is_null());
  EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"public.utf8-plain-text"}));
  EXPECT_EQ(pasteboard.string_for_type("public.utf8-plain-text"), "Dear Sam,\nsee you at 5.");
  // Clearing and setting the string are two calls, as the log below shows, but they raise the
  // change count by one only.
  EXPECT_EQ(pasteboard.change_count(), count_before + 1);
  auto writes = shell_->sim().calls("pasteboard");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["call"], "clear_contents");
  EXPECT_EQ(writes[1], json({{"call", "set_string"},
                             {"type", "public.utf8-plain-text"},
                             {"text", "Dear Sam,\nsee you at 5."},
                             {"accepted", true}}));

  // Unknown ids, and another user's id, are no longer available; the pasteboard is untouched.
  for (const char* id : {"nope", "other", ""}) {
    SCOPED_TRACE(id);
    auto missing = invoke("recent_copy", {{"id", id}});
    EXPECT_FALSE(missing["ok"].get<bool>());
    EXPECT_EQ(missing["error"], "That text is no longer available.");
  }
  EXPECT_EQ(shell_->sim().calls("pasteboard").size(), 2u);
  EXPECT_EQ(pasteboard.string_for_type("public.utf8-plain-text"), "Dear Sam,\nsee you at 5.");

  // A refusing pasteboard: its writer's message is the answer.
  pasteboard.refuse_type("public.utf8-plain-text", true);
  // This id is valid and still in the history, so the error can only come from the pasteboard.
  auto refused = invoke("recent_copy", {{"id", "10-2"}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "NSPasteboard rejected type public.utf8-plain-text");

  // The argument's type is checked before the history is searched: the error names the argument
  // and the value received, not an unavailable text.
  auto bad = invoke("recent_copy", {{"id", 5}});
  EXPECT_EQ(bad["error"], "invalid argument \"id\" for command recent_copy: expected a string, got 5");

  auto cleared = invoke("recent_clear");
  ASSERT_TRUE(cleared["ok"].get<bool>());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(invoke("recent_list")["data"], json::array());
  EXPECT_TRUE(invoke("recent_clear")["ok"].get<bool>());  // nothing left to clear is fine
}

TEST_F(RecentCommandsTest, PlatformInfoAsThePageReadsIt) {
  // The command takes no arguments, and an extra one is ignored rather than refused.
  auto reply = invoke("get_platform_info", {{"ignored", true}});
  ASSERT_TRUE(reply["ok"].get<bool>());
  // The whole object is compared, so a key added or dropped fails too. The platform values
  // describe macOS even though the last key reports a linux desktop.
  EXPECT_EQ(reply["data"], json::parse(R"({
    "platform": "macos", "displayName": "macOS",
    "defaultHotkeys": {"dictation": "Option+Space", "command": "Option+Shift+Space", "translate": "Control+Shift+Space"},
    "capabilities": {"advancedHotkeys": true, "fnHotkey": true, "richClipboard": true, "mediaControl": true,
                     "taskbarVisibility": false},
    "desktop": "linux"})"));
}

}  // namespace
