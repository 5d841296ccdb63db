// The meeting store: folders and ids, creating, the update rule with its
// clock and announcements, failed writes, the lock, and the list with its
// previews and people.
#include "meetings/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/write_fault_testing.h"
#include "shell/in_process_app.h"
#include "support/captured_stderr.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using meetings::Meeting;
using meetings::MeetingStore;

// This user holds nothing but lower-case hex digits and hyphens, so its folder name is the user id
// itself. owner() depends on that when it joins USER straight under "meetings"; an id with an
// underscore would live in an encoded folder instead.
constexpr const char* USER = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

// Every record write is flushed to the disk; a memory-backed folder keeps
// that cheap where there is one.
struct InMemoryTemporaries {
  // The member's initializer runs before this body, so tmpdir exists by the time it is set. Where
  // /dev/shm is not a directory nothing is set here, and the temporary folders go wherever they
  // would have gone anyway.
  InMemoryTemporaries() {
    if (fs::is_directory("/dev/shm")) tmpdir.set("/dev/shm");
  }
  testkit::ScopedEnv tmpdir{"TMPDIR"};
};

// A store on a temporary data folder with a clock the test sets and a record
// of what it announced.
class StoreTest : public ::testing::Test {
 protected:
  // The store reaches the outside only through these callbacks, and all of them capture this: they
  // read the fixture's folder and clock and write to its lists and counters. A test steers the
  // store by setting clock_ms_ or on_announce_, then reads the effects back through announced(),
  // sync_requests() and sync_hook_calls_.
  StoreTest() {
    meetings::StoreEnv env;
    env.data_dir = [this] { return std::optional(data_.path()); };
    env.now_ms = [this] { return clock_ms_.load(); };
    // The id is recorded before the listener runs, and mu_ stays held during the listener. A
    // listener set by a test must therefore not call announced() or clear_announced(), which would
    // lock the same non-recursive mutex on the same thread.
    env.announce = [this](const std::string& id) {
      std::lock_guard<std::mutex> held(mu_);
      announced_.push_back(id);
      if (on_announce_) on_announce_(id);
    };
    store_ = std::make_unique<MeetingStore>(std::move(env));
    store_->set_sync_hook([this] { ++sync_hook_calls_; });
  }
  // The write fault is set through a free function, not on the store, so it would outlast this
  // fixture. Clearing it here covers a test that leaves early through a failed ASSERT.
  ~StoreTest() override { host::set_write_fault(common::WriteFault::None); }

  // Returns a copy made under the lock, so callers can compare it without holding mu_.
  std::vector<std::string> announced() {
    std::lock_guard<std::mutex> held(mu_);
    return announced_;
  }
  void clear_announced() {
    std::lock_guard<std::mutex> held(mu_);
    announced_.clear();
  }

  fs::path owner() const { return data_.path() / "meetings" / USER; }

  // A record written straight into its folder.
  fs::path put(const Meeting& m) {
    // This goes around the store: nothing is announced, no sync is requested and the clock is not
    // read. Tests that start from put() can therefore count announcements and syncs from zero.
    const auto dir = owner() / m.id;
    fs::create_directories(dir);
    testkit::write_file(dir / "meeting.json", meetings::file_text(m));
    return dir;
  }

  // Fills in just enough for a record that reads back as whole. No update time, summary engine or
  // duration is set here; tests add those when they matter.
  static Meeting record(std::string id, uint64_t created_at_ms) {
    Meeting m;
    m.id = std::move(id);
    m.title = "Standup";
    m.created_at_ms = created_at_ms;
    m.source = "recording";
    m.engine = "local";
    m.status = "ready";
    return m;
  }

  // The order of these members matters. in_memory_ comes first so that TMPDIR is already set when
  // data_ makes its folder, and store_ comes last so that it is destroyed first, while everything
  // its callbacks use still exists.
  InMemoryTemporaries in_memory_;
  testkit::TempDir data_;
  std::atomic<uint64_t> clock_ms_{1'700'000'000'000};
  std::mutex mu_;
  std::vector<std::string> announced_;
  std::function<void(const std::string&)> on_announce_;
  std::atomic<int> sync_hook_calls_{0};
  std::unique_ptr<MeetingStore> store_;
};

TEST_F(StoreTest, ANewMeetingIsBusyWhenItIsAnnouncedAndStaysSoUntilItsCreatorLetsGo) {
  std::vector<bool> busy_when_announced;
  // The listener runs inside create(), before made has a value, so it can only ask the store by
  // id. That is what proves the mark is set before the announcement and not just before create()
  // returns.
  on_announce_ = [&](const std::string& id) { busy_when_announced.push_back(store_->busy(id)); };
  auto made = store_->create(USER, "Weekly", 1'700'000'000'000, "import", meetings::Mode::Cloud);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(busy_when_announced, std::vector<bool>{true});
  MeetingStore::Created kept = std::move(*made);  // the mark moves with it
  EXPECT_TRUE(store_->busy(kept.id));
  kept.mark.release();
  EXPECT_FALSE(store_->busy(kept.id));
  // A second mark of the same meeting is its own.
  auto other = store_->mark_busy(kept.id);
  // This mark was already released above. Releasing it again must not take away the mark that
  // other holds, so busy() has to follow the individual marks and not one flag per meeting.
  kept.mark.release();
  EXPECT_TRUE(store_->busy(kept.id));
}

TEST_F(StoreTest, CreateWritesTheFirstRecordInItsFileFormAndAnnouncesIt) {
  auto made = store_->create("ab_c-1", "Weekly", 1'700'000'000'000, "recording", meetings::Mode::Hybrid);
  ASSERT_TRUE(made) << made.error().message;
  // A lower-case version-4 UUID names the folder.
  ASSERT_TRUE(meetings::is_meeting_id(made->id));
  // In the 8-4-4-4-12 layout the third group starts at index 14 (8+1+4+1) and holds the version
  // digit. The fourth starts at index 19, where the variant allows only 8, 9, a or b.
  EXPECT_EQ(made->id[14], '4');
  EXPECT_NE(std::string("89ab").find(made->id[19]), std::string::npos);
  EXPECT_EQ(made->id, [&] {
    std::string lower = made->id;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    return lower;
  }());
  // The underscore rules out the plain name, so the folder is "_" followed by the id's bytes in
  // hex: a=61, b=62, _=5f, c=63, -=2d, 1=31.
  EXPECT_EQ(made->dir, data_.path() / "meetings" / "_61625f632d31" / made->id);

  const std::string text = testkit::read_file(made->dir / "meeting.json");
  // Comparing the whole text pins the key order, the two-space indent, the missing final newline
  // and that unset values are written as null instead of being left out. Hybrid mode shows up as a
  // local engine with a cloud summaryEngine, and updatedAtMs is the fixture's clock.
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": \"" + made->id + "\",\n"
            "  \"title\": \"Weekly\",\n"
            "  \"createdAtMs\": 1700000000000,\n"
            "  \"durationSeconds\": null,\n"
            "  \"source\": \"recording\",\n"
            "  \"engine\": \"local\",\n"
            "  \"summaryEngine\": \"cloud\",\n"
            "  \"status\": \"transcribing\",\n"
            "  \"statusMessage\": null,\n"
            "  \"speakers\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"name\": null\n"
            "    }\n"
            "  ],\n"
            "  \"turns\": [],\n"
            "  \"autoTitle\": true,\n"
            "  \"summary\": null,\n"
            "  \"chat\": [],\n"
            "  \"tags\": [],\n"
            "  \"updatedAtMs\": 1700000000000\n"
            "}");
  // Creating announces once but asks for no sync, unlike an update that changes the record.
  EXPECT_EQ(announced(), std::vector<std::string>{made->id});
  EXPECT_EQ(store_->sync_requests(), 0u);
  EXPECT_FALSE(fs::exists(made->dir / "meeting.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((made->dir / "meeting.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The modes' two engines.
  struct Row {
    meetings::Mode mode;
    const char* engine;
    const char* summary_engine;
  };
  for (const Row& r : {Row{meetings::Mode::Local, "local", "local"}, Row{meetings::Mode::Cloud, "cloud", "cloud"}}) {
    auto other = store_->create(USER, "x", 1, "import", r.mode);
    ASSERT_TRUE(other);
    auto m = meetings::read(other->dir);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->engine, r.engine);
    EXPECT_EQ(m->summary_engine, r.summary_engine);
  }
}

TEST_F(StoreTest, OwnerFoldersNeverMeetAndMeetingIdsAreCheckedFirst) {
  struct Row {
    const char* user;
    std::string folder;  // "" when refused
  };
  const std::string long_id(150, 'x');
  // Encoded names begin with an underscore, and an id that contains an underscore is itself
  // encoded, so a plain name can't equal an encoded one. The hex form also takes the path meaning
  // out of "../x": its bytes 2e 2e 2f 78 become one ordinary folder name.
  const Row rows[] = {
      {"abc-1", "abc-1"},
      {"AbC-1", "AbC-1"},
      {"ab_c-1", "_61625f632d31"},  // not "abc-1": that is another account's folder
      {"@@", "_4040"},
      {"../x", "_2e2e2f78"},
      {"", ""},
  };
  for (const auto& r : rows) {
    auto dir = store_->owner_dir(r.user);
    if (r.folder.empty()) {
      ASSERT_FALSE(dir) << r.user;
      EXPECT_EQ(dir.error().message, "Sign in to use Meetings.");
      continue;
    }
    ASSERT_TRUE(dir) << r.user;
    EXPECT_EQ(*dir, data_.path() / "meetings" / r.folder) << r.user;
  }
  // In hex, 150 underscores would need 1 + 2*150 = 301 characters, more than the 255 bytes a file
  // name may have on common Linux file systems. Such ids get a hashed name with its own prefix.
  const std::string long_name = meetings::owner_folder_name(std::string(150, '_'));
  EXPECT_EQ(long_name.rfind("_sha256_", 0), 0u);
  EXPECT_LE(long_name.size(), 255u);

  const std::string hyphens(36, '-');
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct IdRow {
    std::string id;
    const char* user;
    const char* error;  // nullptr: accepted
  };
  // The id check looks at length and characters, not at where the hyphens stand, so 36 hyphens
  // pass. The "../" row keeps the length at 36 and so fails on its characters alone. In the "bad"
  // row both arguments are wrong and the id's error is the one returned, which shows that the id
  // is checked before the user.
  const IdRow ids[] = {
      {hyphens, USER, nullptr},
      {upper, USER, nullptr},
      {upper.substr(1), USER, "Unknown meeting."},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", USER, "Unknown meeting."},
      {"../" + upper.substr(3), USER, "Unknown meeting."},
      {"bad", "", "Unknown meeting."},
      {upper, "", "Sign in to use Meetings."},
  };
  for (const auto& r : ids) {
    auto dir = store_->meeting_dir(r.user, r.id);
    if (r.error == nullptr) {
      ASSERT_TRUE(dir) << r.id;
      EXPECT_EQ(*dir, owner() / r.id);  // used unchanged, case included
    } else {
      ASSERT_FALSE(dir) << r.id;
      EXPECT_EQ(dir.error().message, r.error) << r.id;
    }
  }
  // A valid id whose folder holds nothing is an unknown meeting to the update rule.
  EXPECT_EQ(store_->update(USER, hyphens, [](Meeting&) {}).error().message, "Unknown meeting.");
  EXPECT_TRUE(announced().empty());
}

TEST_F(StoreTest, AnUpdateThatChangesNothingWritesNothingAndAsksForNoSync) {
  const auto dir = put(record("0f8fad5b-d9cb-469f-a165-70867728950e", 50));
  const std::string before = testkit::read_file(dir / "meeting.json");
  struct stat st_before {};
  ASSERT_EQ(::stat((dir / "meeting.json").c_str(), &st_before), 0);

  // Setting a value to what it holds is no change, nor is a double the text can't tell apart.
  auto changed = store_->update(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", [](Meeting& m) {
    m.title = "Standup";
    // NaN is unequal even to itself, so comparing the fields would report a change. In the JSON
    // text it becomes null, the same as the unset duration already there, so comparing texts finds
    // none.
    m.duration_seconds = std::nan("");
  });
  ASSERT_TRUE(changed) << changed.error().message;
  // The result has two layers: the outer one says whether the update succeeded, the inner bool
  // whether the record changed.
  EXPECT_FALSE(*changed);
  EXPECT_EQ(testkit::read_file(dir / "meeting.json"), before);
  struct stat st_after {};
  ASSERT_EQ(::stat((dir / "meeting.json").c_str(), &st_after), 0);
  // Equal bytes alone would not reveal a rewrite with the same content. Replacing the file by
  // renaming a new one over it would give it another inode.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "the file was rewritten";
  // The announcement goes out even though nothing changed; only the write, the sync request and
  // the hook are skipped.
  EXPECT_EQ(announced(), std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e"});
  EXPECT_EQ(store_->sync_requests(), 0u);
  EXPECT_EQ(sync_hook_calls_.load(), 0);
}

TEST_F(StoreTest, UpdatedAtMsMovesForwardEvenWithTheClockBehind) {
  Meeting m = record("0f8fad5b-d9cb-469f-a165-70867728950e", 50);
  m.updated_at_ms = 40;
  const auto dir = put(m);
  clock_ms_ = 30;
  // The new stamp must pass both the record's own times and the clock. With createdAtMs 50,
  // updatedAtMs 40 and the clock at 30, the first update gives 50+1 = 51 and the second 51+1 = 52.
  for (uint64_t want : {51u, 52u}) {
    auto changed = store_->update(USER, m.id, [want](Meeting& r) { r.title = "take " + std::to_string(want); });
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ(meetings::read(dir)->updated_at_ms, want);
  }
  clock_ms_ = 1'000;  // a clock ahead wins
  ASSERT_TRUE(store_->update(USER, m.id, [](Meeting& r) { r.tags = {"later"}; }));
  EXPECT_EQ(meetings::read(dir)->updated_at_ms, 1'000u);
  EXPECT_EQ(announced().size(), 3u);
  EXPECT_EQ(store_->sync_requests(), 3u);
  EXPECT_EQ(sync_hook_calls_.load(), 3);
}

TEST_F(StoreTest, AFailedWriteKeepsTheOldRecordAndAnnouncesNothing) {
  const auto dir = put(record("0f8fad5b-d9cb-469f-a165-70867728950e", 50));
  const std::string before = testkit::read_file(dir / "meeting.json");
  host::set_write_fault(common::WriteFault::DiskFull);
  auto changed = store_->update(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", [](Meeting& m) { m.title = "New"; });
  // The fault is lifted before anything is asserted, so it covers exactly one update and a failed
  // ASSERT can't carry it further.
  host::set_write_fault(common::WriteFault::None);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "disk_full");
  EXPECT_NE(changed.error().message.find("No space left on device"), std::string::npos) << changed.error().message;
  EXPECT_EQ(testkit::read_file(dir / "meeting.json"), before);
  EXPECT_TRUE(announced().empty());
  EXPECT_EQ(store_->sync_requests(), 0u);

  // A record that can't be read is an unknown meeting, and stays as it was.
  testkit::write_file(dir / "meeting.json", "{\"id\":");
  // The stored text is cut-off JSON. The update must fail before it writes, since writing a fresh
  // record here would destroy whatever could still be recovered from the file.
  EXPECT_EQ(store_->update(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", [](Meeting&) {}).error().message,
            "Unknown meeting.");
  EXPECT_EQ(testkit::read_file(dir / "meeting.json"), "{\"id\":");
  EXPECT_TRUE(announced().empty());
}

TEST_F(StoreTest, QuietUpdatesSetTheAudioDeviceWithoutAskingForSync) {
  const auto dir = put(record("0f8fad5b-d9cb-469f-a165-70867728950e", 50));
  const meetings::AudioDevice here{"dev-1", "Laptop"};
  auto changed = store_->update_quietly(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", here);
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(meetings::read(dir)->audio_device, here);
  // A quiet update still writes, stamps and announces like an ordinary one; the sync request is
  // the only part it leaves out.
  EXPECT_EQ(meetings::read(dir)->updated_at_ms, clock_ms_.load());
  changed = store_->update_quietly(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", here);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  // Two calls give two announcements, the second one for a call that changed nothing.
  EXPECT_EQ(announced().size(), 2u);
  EXPECT_EQ(store_->sync_requests(), 0u);
}

// A listener of the announcement that changes a meeting is refused instead of
// waiting for the lock its own thread holds.
TEST_F(StoreTest, TheAnnouncementCannotReenterTheStore) {
  const auto dir = put(record("0f8fad5b-d9cb-469f-a165-70867728950e", 50));
  std::optional<common::Error> inner;
  // The listener runs on the updating thread while update() still holds the store's lock, so
  // waiting for that lock would never end. Both ways in are tried: a nested update must fail with
  // an error, and if lock() succeeded it would overwrite inner with another code and fail the
  // check below.
  on_announce_ = [&](const std::string& id) {
    auto again = store_->update(USER, id, [](Meeting& m) { m.title = "from the listener"; });
    if (!again) inner = again.error();
    auto held = store_->lock();
    if (held) inner = common::Error("locked", "the listener took the lock");
  };
  auto changed = store_->update(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", [](Meeting& m) { m.title = "outer"; });
  on_announce_ = nullptr;
  ASSERT_TRUE(changed && *changed);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->code, "store_reentered");
  EXPECT_EQ(meetings::read(dir)->title, "outer");
  // The lock is free again, for this thread and others.
  auto held = store_->lock();
  EXPECT_TRUE(held);
}

TEST_F(StoreTest, ConcurrentUpdatesAreSerialised) {
  const auto dir = put(record("0f8fad5b-d9cb-469f-a165-70867728950e", 50));
  constexpr int THREADS = 8, EACH = 20;
  std::vector<std::jthread> writers;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    writers.emplace_back([this, t] {
      for (int i = 0; i < EACH; ++i) {
        EXPECT_TRUE(store_->update(USER, "0f8fad5b-d9cb-469f-a165-70867728950e", [&](Meeting& m) {
          m.tags.push_back(std::to_string(t) + "/" + std::to_string(i));
        }));
      }
    });
  }
  // Destroying the jthreads joins them, so every update has finished before the record is read.
  writers.clear();
  auto m = meetings::read(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tags.size(), static_cast<size_t>(THREADS * EACH));
  // The clock stands still. The first of the 160 changes takes the clock's value and each later
  // one adds 1, which ends at clock + 159. A lost update would show both here and in the number of
  // tags.
  EXPECT_EQ(m->updated_at_ms, clock_ms_.load() + THREADS * EACH - 1);  // each change one past the last
}

TEST_F(StoreTest, TheListIsNewestFirstAndLeavesOutWhatDoesNotRead) {
  EXPECT_TRUE(meetings::list_in(owner()).empty()) << "a missing folder lists nothing";

  // Equal createdAtMs stay in the folder's listing order.
  const char* ids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                       "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004"};
  // The last value is the largest a uint64_t can hold. It has to sort as the newest; treated as a
  // signed number it would be -1 and come last.
  const uint64_t created[] = {5, 9, 9, 18446744073709551615ull};
  for (int i = 0; i < 4; ++i) {
    Meeting m = record(ids[i], created[i]);
    m.title = "m" + std::to_string(i);
    m.duration_seconds = i == 0 ? std::optional(61.5) : std::nullopt;
    m.tags = {"t" + std::to_string(i)};
    m.speakers = {{"s1", "Ines"}};
    m.turns = {{"s1", 0, 1, "Hi"}};
    put(m);
  }
  fs::create_directories(owner() / "00000000-0000-4000-8000-0000000000ff");   // no record
  testkit::write_file(owner() / ".sync.json", "{\"synced\":[]}");              // a file
  testkit::write_file(owner() / "broken" / "meeting.json", "{not json");        // invalid JSON
  testkit::write_file(owner() / "partial" / "meeting.json", "{\"id\":\"x\"}");  // not a whole record

  // The order of a directory listing is unspecified, so the test reads it and derives which of the
  // two records created at 9 should come first. The list must keep tied records in that order.
  std::vector<std::string> listing_order;
  for (const auto& e : fs::directory_iterator(owner())) listing_order.push_back(e.path().filename().string());
  const auto pos = [&](const char* id) { return std::find(listing_order.begin(), listing_order.end(), id); };
  const bool two_first = pos(ids[1]) < pos(ids[2]);

  const auto rows = meetings::list_in(owner());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, ids[3]);
  EXPECT_EQ(rows[1].id, two_first ? ids[1] : ids[2]);
  EXPECT_EQ(rows[2].id, two_first ? ids[2] : ids[1]);
  EXPECT_EQ(rows[3].id, ids[0]);
  EXPECT_EQ(meetings::to_json(rows[3]).dump(),
            R"({"id":"00000000-0000-4000-8000-000000000001","title":"m0","createdAtMs":5,"durationSeconds":61.5,)"
            R"("status":"ready","preview":"Hi","tags":["t0"],"people":["Ines"]})");
  EXPECT_TRUE(meetings::to_json(rows[0])["durationSeconds"].is_null());
}

// The process's peak resident memory (VmHWM) in bytes, and its reset.
size_t peak_resident_bytes() {
  // The line reads like "VmHWM:   1234 kB". Cutting off six characters leaves the number, stoull
  // skips the blanks before it and stops at the unit, and the factor turns kibibytes into bytes.
  // The result is 0 when there is no such line.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// On Linux, writing 5 to clear_refs sets the peak back to the current resident size. The flush
// makes the write happen now, so the stream's state tells whether the kernel took it; false means
// the peak can't be measured afresh.
bool reset_peak_resident() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return bool(refs);
}

// A pipe in place of a record never holds the list up, and a record past the
// bound (a 200 MiB one, one of a million turns) is left out unread, with one
// line each: the list's memory stays that of its ordinary records.
TEST_F(StoreTest, TheListLeavesOutPipesAndOversizedRecordsUnread) {
  for (int i = 0; i < 3; ++i) put(record("00000000-0000-4000-8000-00000000000" + std::to_string(i), 10 + i));
  const fs::path pipe = owner() / "00000000-0000-4000-8000-0000000000a1" / "meeting.json";
  fs::create_directories(pipe.parent_path());
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // so here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // 200 MiB of which only the start is written: no disk or memory spent on it here.
  const fs::path huge = put(record("00000000-0000-4000-8000-0000000000a2", 20)) / "meeting.json";
  fs::resize_file(huge, 200u << 20);
  // A million turns, written as they are made.
  const fs::path many = owner() / "00000000-0000-4000-8000-0000000000a3" / "meeting.json";
  fs::create_directories(many.parent_path());
  {
    std::ofstream out(many, std::ios::binary);
    const std::string text = meetings::compact_text(record("00000000-0000-4000-8000-0000000000a3", 30));
    // The search text is 9 characters long, so the cut falls right after the opening bracket. The
    // record has no turns, so what remains starts with the closing bracket and the new turns fit
    // in between.
    const std::string before_turns = text.substr(0, text.find("\"turns\":[") + 9);
    out << before_turns;
    for (int i = 0; i < 1'000'000; ++i) out << (i ? "," : "") << R"({"speakerId":"s1","start":0,"end":1,"text":"hi"})";
    out << text.substr(before_turns.size());  // "]" and the rest
  }
  ASSERT_GT(fs::file_size(many), meetings::MAX_RECORD_BYTES);
  EXPECT_EQ(meetings::read_record(many.parent_path()).error().code, "meeting_too_large");
  EXPECT_EQ(meetings::read_record(huge.parent_path()).error().message, meetings::MEETING_TOO_LARGE);

  // The reset comes after the large files are made, so the memory used to build them doesn't count
  // towards the list's peak.
  const bool measured = reset_peak_resident();
  const size_t peak_before = peak_resident_bytes();
  testkit::CapturedStderr err;
  // The list runs on another thread so that a hang shows up as a timeout. Without the wait below,
  // get() would block for as long as the list does.
  auto listed = std::async(std::launch::async, [&] { return meetings::list_in(owner()); });
  if (listed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // With O_NONBLOCK this open fails at once if nobody is reading, instead of waiting. If a
    // reader is stuck, opening and closing the write end gives it an end of file, so get() can
    // return.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets a waiting read go
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the list waited on the pipe";
  }
  const auto rows = listed.get();
  // The smaller of the two values is subtracted, so a peak that ended lower gives 0 instead of
  // wrapping around to a huge unsigned number.
  const size_t grown = peak_resident_bytes() - std::min(peak_before, peak_resident_bytes());
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"00000000-0000-4000-8000-000000000002",
                                           "00000000-0000-4000-8000-000000000001",
                                           "00000000-0000-4000-8000-000000000000"}));
  size_t lines = 0;
  for (const auto& line : err.lines()) {
    if (line.find("[Meetings] left out of the list: ") == std::string::npos) continue;
    ++lines;
    EXPECT_TRUE(line.find(huge.string()) != std::string::npos || line.find(many.string()) != std::string::npos) << line;
  }
  // Two lines, one for each oversized record. The pipe is left out without a line of its own, and
  // the check inside the loop would fail if one named it.
  EXPECT_EQ(lines, 2u) << err.text();
  if (measured) {
    // The million turns take 49 bytes each with their comma, about 47 MiB, and the other file is
    // 200 MiB. Loading either of them whole would break this bound.
    EXPECT_LT(grown, size_t{32} << 20) << "the list's peak grew by " << (grown >> 20) << " MiB";
    std::cout << "figure list_peak_growth " << (grown >> 10) << " KiB\n";
  }
}

// Records within the bound but large are read one at a time: a list of
// several costs the memory of one of them.
TEST_F(StoreTest, TheListReadsLargeRecordsOneAtATime) {
  // A valid record of about 4 MiB: some 85,000 short turns.
  auto put_large = [&](const std::string& id) {
    const fs::path file = owner() / id / "meeting.json";
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const std::string text = meetings::compact_text(record(id, 40));
    const std::string before_turns = text.substr(0, text.find("\"turns\":[") + 9);
    out << before_turns;
    // Each turn is 48 bytes plus a comma, so 85,000 of them make about 4.2 million bytes.
    for (int i = 0; i < 85'000; ++i) out << (i ? "," : "") << R"({"speakerId":"s1","start":0,"end":1,"text":"hi"})";
    out << text.substr(before_turns.size());
  };
  // Measures how far one run of the list raises the peak. It returns 0 when the peak can't be
  // reset, and the caller then skips the test.
  auto peak_of_list = [&](size_t want_rows) {
    if (!reset_peak_resident()) return size_t{0};
    const size_t before = peak_resident_bytes();
    EXPECT_EQ(meetings::list_in(owner()).size(), want_rows);
    return peak_resident_bytes() - std::min(before, peak_resident_bytes());
  };
  put_large("00000000-0000-4000-8000-0000000000c0");
  const size_t one = peak_of_list(1);
  if (one == 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
  // Enough small records for the list to read on every one of its threads.
  for (int i = 0; i < 100; ++i) put(record("00000000-0000-4000-8000-000000000" + std::to_string(100 + i), i));
  for (int i = 1; i < 4; ++i) put_large("00000000-0000-4000-8000-0000000000c" + std::to_string(i));
  // 104 rows are the first large record, the 100 small ones and the three further large ones.
  const size_t four = peak_of_list(104);
  std::cout << "figure list_peak_one_large " << (one >> 20) << " MiB\nfigure list_peak_four_large " << (four >> 20)
            << " MiB\n";
  // If one large record costs 40 MiB, four may cost less than 60. Holding two of them at once
  // would come close to double and fail.
  EXPECT_LT(four, one + one / 2) << "one large record: " << (one >> 20) << " MiB; four: " << (four >> 20) << " MiB";
}

TEST(MeetingRowsTest, PreviewsAndPeople) {
  struct Row {
    const char* name;
    std::vector<std::optional<std::string>> texts;
    std::string preview;
  };
  // This letter is two bytes in UTF-8. The long text is thus 200 characters in 400 bytes, and its
  // preview must be 140 characters in 280 bytes; cutting at 140 bytes would leave just 70 letters.
  const std::string e_acute = "\xC3\xA9";
  std::string long_text, first_140;
  for (int i = 0; i < 200; ++i) long_text += e_acute;
  for (int i = 0; i < 140; ++i) first_140 += e_acute;
  // Texts are joined with one space and then cut. An absent text adds neither itself nor a space,
  // while an empty one still gets its separator, hence the two spaces in "Hi  there". In the
  // separator row the joined text has 142 characters, and the cut drops the space and the "y".
  const Row rows[] = {
      {"turns without text are left out", {"Hi", std::nullopt, "there"}, "Hi there"},
      {"an empty text keeps its space", {"Hi", "", "there"}, "Hi  there"},
      {"nothing is trimmed", {" a ", "b "}, " a  b "},
      {"140 characters, not bytes", {long_text}, first_140},
      {"the cut may fall on a separator", {std::string(140, 'x'), "y"}, std::string(140, 'x')},
      {"no turns", {}, ""},
  };
  for (const auto& r : rows) {
    Meeting m;
    for (const auto& t : r.texts) m.turns.push_back({"s1", 0, 1, t});
    EXPECT_EQ(meetings::preview(m), r.preview) << r.name;
  }

  Meeting m;
  m.speakers = {{"s1", "You"}, {"s2", "Others"}, {"s3", "Ines"}, {"s4", std::nullopt}, {"s5", "you"}, {"s6", "Ines"}};
  m.source_channel = "Weekly Show";
  // "You" and "Others" are left out by exact spelling, so "you" stays. Unnamed speakers are
  // skipped, repeated names are kept, and the source channel goes last.
  EXPECT_EQ(meetings::people(m), (std::vector<std::string>{"Ines", "you", "Ines", "Weekly Show"}));
}

TEST(MeetingRowsTest, ModesAndWhereNotesAreMade) {
  EXPECT_EQ(*meetings::parse_mode("local"), meetings::Mode::Local);
  EXPECT_EQ(*meetings::parse_mode("hybrid"), meetings::Mode::Hybrid);
  EXPECT_EQ(*meetings::parse_mode("cloud"), meetings::Mode::Cloud);
  // Modes must match exactly: neither case nor surrounding blanks are forgiven.
  for (const char* bad : {"Cloud", " cloud", "", "cloud "}) {
    EXPECT_EQ(meetings::parse_mode(bad).error().message, "Choose how to transcribe this meeting.") << bad;
  }
  struct Row {
    const char* engine;
    std::optional<std::string> summary_engine;
    bool cloud;
  };
  // A summary engine that is set decides alone, even against the main engine; only without one
  // does the engine count. The comparison is case-sensitive, so "Cloud" does not mean the cloud.
  for (const Row& r : {Row{"cloud", std::nullopt, true}, Row{"cloud", "local", false}, Row{"local", "cloud", true},
                       Row{"local", std::nullopt, false}, Row{"Cloud", std::nullopt, false}}) {
    Meeting m;
    m.engine = r.engine;
    m.summary_engine = r.summary_engine;
    EXPECT_EQ(meetings::summarizes_in_cloud(m), r.cloud) << r.engine;
  }
}

TEST(MeetingRowsTest, OnlyAMeetingsRecordingIsARecordingPath) {
  const std::string id = "0a1b2c3d-0000-4000-8000-00000000000f";
  struct Row {
    std::string path;
    bool recording;
  };
  // A path counts only with exactly three parts: an owner folder, a meeting id and one of the two
  // exact audio names. "." and ".." are refused as owner folders, so a path can't step out of its
  // place through the first part.
  for (const Row& r : {Row{"user-1/" + id + "/audio.m4a", true}, Row{"_sha256_ab12/" + id + "/audio.wav", true},
                       Row{"user-1/" + id + "/meeting.json", false}, Row{"user-1/" + id + "/audio.WAV", false},
                       Row{"user-1/" + id + "/clip.m4a", false}, Row{"user-1/not-a-meeting/audio.m4a", false},
                       Row{id + "/audio.m4a", false}, Row{"user-1/" + id + "/x/audio.m4a", false},
                       Row{"../" + id + "/audio.m4a", false}, Row{"./" + id + "/audio.m4a", false}}) {
    EXPECT_EQ(meetings::is_recording_path(r.path), r.recording) << r.path;
  }
}

TEST(MeetingRowsTest, APlayerReadsOnlyTheSignedInUsersRecordings) {
  const std::string id = "0a1b2c3d-0000-4000-8000-00000000000f";
  struct Row {
    std::string user, path;
    bool served;
  };
  // The path carries the folder name, not the user id, so the check has to encode the user first:
  // "a_b" becomes "_615f62". Dropping the underscore instead would let "a_b" and "ab" reach each
  // other's recordings. With no user signed in, nothing is served.
  const std::string hex_user = meetings::owner_folder_name("a_b");
  for (const Row& r : {Row{"user-1", "user-1/" + id + "/audio.m4a", true}, Row{"user-1", "user-2/" + id + "/audio.m4a", false},
                       Row{"user-1", "user-1/" + id + "/meeting.json", false}, Row{"", "user-1/" + id + "/audio.wav", false},
                       Row{"a_b", hex_user + "/" + id + "/audio.wav", true}, Row{"ab", hex_user + "/" + id + "/audio.wav", false},
                       Row{"a_b", "ab/" + id + "/audio.wav", false}}) {
    EXPECT_EQ(meetings::is_users_recording_path(r.user, r.path), r.served) << r.user << " " << r.path;
  }
}

// The program's own store: under HOME's data folder, on the desktop's clock,
// announcing to the App's listeners and windows.
TEST(AppMeetingStoreTest, TheAppKeepsOneStoreThatAnnouncesToItsListeners) {
  shelltest::InProcessApp shell;
  auto store = shell.app().state<MeetingStore>();
  ASSERT_TRUE(store);
  std::mutex mu;
  std::vector<nlohmann::json> heard;
  shell.app().listen("meeting-updated", [&](const nlohmann::json& payload) {
    std::lock_guard<std::mutex> held(mu);
    heard.push_back(payload);
  });
  const uint64_t before = meetings::now_ms(shell.app().desktop().clock());
  auto made = store->create(USER, "Weekly", before, "recording", meetings::Mode::Cloud);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->dir, shell.data_dir() / "meetings" / USER / made->id);
  ASSERT_TRUE(store->update(USER, made->id, [](Meeting& m) { m.status = "ready"; }));
  const auto m = meetings::read(made->dir);
  ASSERT_TRUE(m);
  // The meeting was created at before, and a changing update always stamps later than the creation
  // time, so this holds even if both calls fall within the same millisecond.
  EXPECT_GT(m->updated_at_ms, before);
  EXPECT_LE(m->updated_at_ms, meetings::now_ms(shell.app().desktop().clock()));
  std::lock_guard<std::mutex> held(mu);
  // One payload comes from create() and one from update(), both holding just the meeting's id.
  EXPECT_EQ(heard, (std::vector<nlohmann::json>(2, {{"id", made->id}})));
}

}  // namespace
