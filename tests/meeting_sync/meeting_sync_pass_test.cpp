// Sync passes over a real meeting store on disk and the in-memory service:
// the conflict table, batches and fetch groups, the state file, the audio
// claims, damaged records, failed requests, one case for ids, the debounce on
// a hand-moved clock and one pass at a time.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "meeting_sync/meeting_sync.h"
#include "meetings/store.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"
#include "support/meeting_sync_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace sync = meeting_sync;
namespace fs = std::filesystem;
using nlohmann::json;
using testkit::MeetingSyncService;

const std::string ALICE = "alice-1";
// The hand-moved clock's start in milliseconds, widened to 64 bits before multiplying. A Computer
// made with the default start reads this time until its clock is advanced.
const uint64_t NOW = uint64_t(testkit::ManualClock::DEFAULT_START_UNIX_S) * 1000;

std::string id_of(int n) {
  // Twelve padded digits make a 36-character id, which fits the buffer with its terminator: 1
  // gives "00000000-0000-4000-8000-000000000001". The padding also makes text order follow number
  // order, which the expected fetch groups rely on.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The defaults describe a meeting that may be sent: finished, with a cloud engine. Tests change
// one argument to take it out of sync. The stamp is the value that decides conflicts.
meetings::Meeting meeting(const std::string& id, uint64_t stamp, std::string status = "ready",
                          std::string engine = "cloud", std::optional<std::string> summary_engine = "cloud") {
  meetings::Meeting m;
  m.id = id;
  // Takes the id's last six digits, as in "Meeting 000001". substr throws for an id shorter than
  // 30 characters, so pass full-length ids.
  m.title = "Meeting " + id.substr(30);
  m.created_at_ms = 1000;
  m.updated_at_ms = stamp;
  m.source = "recording";
  m.engine = std::move(engine);
  m.summary_engine = std::move(summary_engine);
  m.status = std::move(status);
  m.speakers = {{"s1", "Ada"}};
  m.turns = {{"s1", 0.0, 1.5, "Hello there."}};
  return m;
}

// One computer of the user: its own data folder, store, clock and passes.
// Passes run on the calling thread, so sync() answers when the pass is done.
class Computer {
 public:
  explicit Computer(MeetingSyncService& service, sync::Device device = {"device-a", "Studio"},
                    int64_t start_unix_s = testkit::ManualClock::DEFAULT_START_UNIX_S)
      : clock_(std::make_shared<testkit::ManualClock>(start_unix_s)), service_(service), device_(std::move(device)) {
    meetings::StoreEnv env;
    // The data folder's member is declared last but is already built here, since the constructor's
    // body runs after all members are initialised. The path and the clock are captured by value;
    // announce captures this, so the object must stay where it is.
    env.data_dir = [dir = data_.path()] { return std::optional<fs::path>(dir); };
    env.now_ms = [clock = clock_] { return meetings::now_ms(*clock); };
    env.announce = [this](const std::string& id) {
      std::lock_guard<std::mutex> lock(mu_);
      announced_.push_back(id);
    };
    store_ = std::make_shared<meetings::MeetingStore>(std::move(env));
  }

  // Made afresh for each pass. The user, busy and device callbacks read the members when called,
  // so a test can change them between passes without rebuilding anything.
  sync::Env env() {
    sync::Env e;
    e.store = store_;
    e.user = [this] { return user; };
    e.call = [this](const std::string& owner, const json& body) -> common::Result<sync::Reply> {
      // Never across a request: the store's lock is free here (a pass holding
      // it on this thread would be refused as a re-entry).
      EXPECT_TRUE(store_->lock().ok()) << "the store's lock is held across a request";
      // Stands in for the HTTP call: the body goes straight to the in-memory service, and any
      // status but 200 becomes an error whose message a failed pass hands back, such as "status
      // 500".
      auto [status, value] = service_.handle(owner, body);
      if (status != 200) return common::Error("server_error", "status " + std::to_string(status));
      return sync::read_reply(value);
    };
    e.busy = [this](std::string_view id) { return busy.count(std::string(id)) > 0; };
    e.device = [this] { return device_; };
    e.clock = clock_;
    return e;
  }

  // Works only because passes_ runs its tasks inline: the outcome is filled in before run()
  // returns. If a pass were queued instead, the expectation reports it and the caller gets a
  // "not_run" error rather than an empty optional.
  common::Status sync_now() {
    std::optional<common::Status> outcome;
    passes_.run(env(), [&](common::Status s) { outcome = std::move(s); });
    EXPECT_TRUE(outcome.has_value()) << "the pass did not end on this thread";
    return outcome.value_or(common::Error("not_run", "not run"));
  }

  fs::path owner_dir() const { return *store_->owner_dir(ALICE); }
  fs::path dir(const std::string& id) const { return owner_dir() / id; }
  // The record as the store writes it, without the store's flush to disk: a test's many records go fast.
  void put(const meetings::Meeting& m) {
    fs::create_directories(dir(m.id));
    testkit::write_file(dir(m.id) / "meeting.json", meetings::file_text(m));
  }
  std::optional<meetings::Meeting> get(const std::string& id) const { return meetings::read(dir(id)); }
  std::string state_text() const { return testkit::read_file(owner_dir() / ".sync.json"); }
  // Creates the owner folder first, because a test may set the state before it has put any meeting
  // there.
  void set_state(const std::vector<std::string>& ids) {
    fs::create_directories(owner_dir());
    sync::save_state(owner_dir(), {ids});
  }
  std::vector<std::string> announced() const {
    std::lock_guard<std::mutex> lock(mu_);
    return announced_;
  }

  std::optional<std::string> user = ALICE;
  std::set<std::string> busy;
  const std::shared_ptr<testkit::ManualClock> clock_;
  std::shared_ptr<meetings::MeetingStore> store_;
  // The executor runs each task at once on the calling thread. A debounced pass is therefore
  // finished when the clock's advance() returns, and tests can check its requests straight away.
  sync::Passes passes_{{.executor = [](std::function<void()> task) { task(); }}};

 private:
  MeetingSyncService& service_;
  sync::Device device_;
  testkit::TempDir data_;
  mutable std::mutex mu_;  // guards announced_
  std::vector<std::string> announced_;
};

// The bodies of the user's requests, by kind: "{}", "changes", "fetch".
std::vector<std::string> kinds(const std::vector<json>& bodies) {
  std::vector<std::string> out;
  for (const auto& b : bodies) out.push_back(b.empty() ? "{}" : b.begin().key());
  return out;
}

// Joins the changes of all batches in sending order. Refused requests are among the recorded
// bodies, so their changes count as well.
std::vector<json> changes_sent(const std::vector<json>& bodies) {
  std::vector<json> out;
  for (const auto& b : bodies) {
    if (b.contains("changes")) out.insert(out.end(), b["changes"].begin(), b["changes"].end());
  }
  return out;
}

// ---- The conflict table ----

struct ConflictRow {
  const char* name;
  std::optional<uint64_t> here;  // the local stamp; nothing: no meeting here
  std::optional<MeetingSyncService::Row> server;
  // Whether the state file lists the meeting as synced earlier. For a meeting that is missing here
  // this tells "deleted on this computer" from "never had it".
  bool in_state = false;
  uint64_t now = NOW;
  // What follows.
  const char* sent = "";  // "", "meeting", "deletion"
  // Read only when sent is "deletion": the stamp that the deletion must carry.
  uint64_t deletion_ms = 0;
  std::optional<uint64_t> after;  // the local stamp after the pass; nothing: no meeting here
  std::string status = "ready";
  std::string engine = "cloud";
  std::optional<std::string> summary_engine = "cloud";
  bool busy = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the struct's raw bytes.
void PrintTo(const ConflictRow& row, std::ostream* out) { *out << row.name; }

// The id and the meeting stay empty in these helpers; the test body fills them in, since it
// chooses the id and builds the record from the row's stamp.
MeetingSyncService::Row live(uint64_t ms) { return {"", ms, false, nullptr}; }
MeetingSyncService::Row gone(uint64_t ms) { return {"", ms, true, nullptr}; }

class ConflictTable : public ::testing::TestWithParam<ConflictRow> {};

TEST_P(ConflictTable, DecidesByStamps) {
  const ConflictRow& row = GetParam();
  const std::string id = id_of(1);
  MeetingSyncService service;
  // The clock starts in whole seconds, so a row's time must be a multiple of 1000 ms for
  // deletion_ms to match exactly. NOW and S - TWO_DAYS both are.
  Computer here(service, {"device-a", "Studio"}, int64_t(row.now / 1000));
  if (row.here) here.put(meeting(id, *row.here, row.status, row.engine, row.summary_engine));
  if (row.server) {
    auto server = *row.server;
    server.id = id;
    // The service's copy differs from the local one in its stamp alone, so the stamp read after
    // the pass tells which copy won.
    if (!server.deleted) server.meeting = meetings::tree(meeting(id, server.updated_ms));
    service.put(ALICE, server);
  }
  if (row.in_state) here.set_state({id});
  if (row.busy) here.busy.insert(id);

  ASSERT_TRUE(here.sync_now().ok());
  const auto sent = changes_sent(service.bodies(ALICE));
  if (std::string(row.sent).empty()) {
    // The streamed sent.front() is evaluated only when the expectation fails, and then the list
    // has an element.
    EXPECT_TRUE(sent.empty()) << sent.front();
  } else {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["id"], id);
    if (std::string(row.sent) == "deletion") {
      // Compares the whole object, so a deletion that still carried the meeting's content would
      // not match.
      EXPECT_EQ(sent[0], (json{{"deleted", true}, {"id", id}, {"updated_ms", row.deletion_ms}}));
    } else {
      // What was sent must equal the record on disk after the pass, and it must go out with the
      // stamp it had before: sending does not make a meeting newer.
      EXPECT_EQ(sent[0]["meeting"], meetings::tree(*here.get(id)));
      EXPECT_EQ(sent[0]["updated_ms"], *row.here);
    }
  }
  auto local = here.get(id);
  EXPECT_EQ(local ? std::optional(local->stamp()) : std::nullopt, row.after);
}

// One minute before NOW, so a deletion stamped with the current time can be told from one derived
// from the row's stamp.
const uint64_t S = NOW - 60'000;
// 172,800,000 ms. With the clock that far behind, the current time would be older than the live
// row and the deletion would lose, so the expected stamp is S + 1, one past the row's. With the
// clock at NOW, the later NOW is used.
const uint64_t TWO_DAYS = 2 * 24 * 3600 * 1000ull;

// The newer stamp wins. On a tie a live row changes nothing, but a deletion removes the local
// copy. A meeting missing here is deleted on the service if the state lists it and downloaded if
// not. Fully local and transcribing meetings are not sent, and a busy one is left alone in both
// directions. Designated initialisers must follow the order of the struct's fields.
INSTANTIATE_TEST_SUITE_P(
    MeetingSync, ConflictTable,
    ::testing::Values(
        ConflictRow{.name = "NoRowSends", .here = S, .sent = "meeting", .after = S},
        ConflictRow{.name = "OlderLiveRowSends", .here = S, .server = live(S - 1), .sent = "meeting", .after = S},
        ConflictRow{.name = "EqualStampsDoNothing", .here = S, .server = live(S), .after = S},
        ConflictRow{.name = "NewerLiveRowDownloads", .here = S, .server = live(S + 1), .after = S + 1},
        ConflictRow{.name = "OlderDeletionSendsAndLivesOn", .here = S, .server = gone(S - 1), .sent = "meeting",
                    .after = S},
        ConflictRow{.name = "EqualDeletionRemoves", .here = S, .server = gone(S)},
        ConflictRow{.name = "NewerDeletionRemoves", .here = S, .server = gone(S + 1)},
        ConflictRow{.name = "RemovedHereInStateSendsDeletionAtNow", .server = live(S), .in_state = true,
                    .sent = "deletion", .deletion_ms = NOW},
        ConflictRow{.name = "RemovedHereWithClockTwoDaysBehind", .server = live(S), .in_state = true,
                    .now = S - TWO_DAYS, .sent = "deletion", .deletion_ms = S + 1},
        ConflictRow{.name = "RemovedHereNotInStateDownloadsAgain", .server = live(S), .after = S},
        ConflictRow{.name = "NotHereDeletedThereNothing", .server = gone(S), .in_state = true},
        ConflictRow{.name = "NotHereNoRowNothing", .in_state = true},
        ConflictRow{.name = "FullyLocalNeverSent", .here = S, .after = S, .engine = "local", .summary_engine = "local"},
        ConflictRow{.name = "LocalWithoutNotesEngineNeverSent", .here = S, .after = S, .engine = "local",
                    .summary_engine = std::nullopt},
        ConflictRow{.name = "HybridSent", .here = S, .sent = "meeting", .after = S, .engine = "local"},
        ConflictRow{.name = "TranscribingNeverSent", .here = S, .after = S, .status = "transcribing"},
        ConflictRow{.name = "StoppedSent", .here = S, .sent = "meeting", .after = S, .status = "stopped"},
        ConflictRow{.name = "BusyNeitherSentNorRemoved", .here = S, .server = gone(S + 1), .after = S, .busy = true},
        ConflictRow{.name = "BusyNeitherSentNorOverwritten", .here = S, .server = live(S + 1), .after = S,
                    .busy = true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Batches and fetch groups ----

// A change object whose compact text is exactly `bytes` long.
json change_of(size_t bytes, const std::string& id = "a") {
  json change = {{"id", id}, {"meeting", {{"pad", ""}}}, {"updated_ms", 1}};
  // Measures the object with an empty pad, then fills the difference; each 'x' is one byte because
  // it needs no escaping. With id "a" the base is 46 bytes, so 100 bytes take a pad of 54. Asking
  // for fewer bytes than the base would wrap the unsigned subtraction.
  const size_t base = change.dump().size();
  change["meeting"]["pad"] = std::string(bytes - base, 'x');
  EXPECT_EQ(change.dump().size(), bytes);
  return change;
}

TEST(MeetingSyncBatches, CutByCountAndBytes) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<size_t> batch_sizes;  // objects per batch
    size_t left_out = 0;
  };
  // The rows fix two limits, 50 changes and 1,500,000 bytes per batch. Two changes of 800,000
  // bytes make 1,600,000 and are split. A change of exactly the limit is sent, with its small
  // neighbours in batches of their own, while one byte more leaves that change out and the rest
  // still go.
  const Case cases[] = {
      {"exactly the limit goes alone", {100, 1'500'000, 100}, {1, 1, 1}},
      {"one byte over is left out", {1'500'001, 100}, {1}, 1},
      {"120 small", std::vector<size_t>(120, 200), {50, 50, 20}},
      {"two of 800,000", {800'000, 800'000}, {1, 1}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<json> changes;
    for (size_t i = 0; i < c.sizes.size(); ++i) changes.push_back(change_of(c.sizes[i], "m" + std::to_string(i)));
    // Captured anew for each case, so a line logged for the oversized change can't show up in the
    // next case's check.
    testkit::CapturedStderr err;
    const auto batches = sync::batches(changes);
    std::vector<size_t> got;
    std::vector<json> kept;
    for (const auto& b : batches) {
      got.push_back(b.size());
      kept.insert(kept.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, c.batch_sizes) << c.name;
    EXPECT_EQ(kept.size() + c.left_out, changes.size()) << c.name;
    if (c.left_out) {
      EXPECT_EQ(err.lines(), std::vector<std::string>{"[meetings] \"m0\" is too large to sync (1500001 bytes)"});
    } else {
      EXPECT_TRUE(err.lines().empty()) << c.name;
    }
  }
}

TEST(MeetingSyncPass, SendsBatchesAndFetchesInGroupsOfThree) {
  MeetingSyncService service;
  Computer here(service);
  for (int n = 1; n <= 120; ++n) here.put(meeting(id_of(n), S));
  // The rows are put in from 207 down to 201, yet the fetches below are expected in ascending
  // order of id.
  for (int n = 207; n >= 201; --n) service.put(ALICE, {id_of(n), S, false, meetings::tree(meeting(id_of(n), S))});

  ASSERT_TRUE(here.sync_now().ok());
  const auto bodies = service.bodies(ALICE);
  // The order matters as much as the count: the index first, then all local changes, then the
  // downloads.
  ASSERT_EQ(kinds(bodies), (std::vector<std::string>{"{}", "changes", "changes", "changes", "fetch", "fetch", "fetch"}));
  EXPECT_EQ(bodies[1]["changes"].size(), 50u);
  EXPECT_EQ(bodies[2]["changes"].size(), 50u);
  EXPECT_EQ(bodies[3]["changes"].size(), 20u);
  EXPECT_EQ(bodies[4]["fetch"], (json{id_of(201), id_of(202), id_of(203)}));
  EXPECT_EQ(bodies[5]["fetch"], (json{id_of(204), id_of(205), id_of(206)}));
  EXPECT_EQ(bodies[6]["fetch"], (json{id_of(207)}));
  for (int n = 201; n <= 207; ++n) EXPECT_EQ(here.get(id_of(n)), meeting(id_of(n), S)) << n;
  // The 120 meetings sent and the 7 fetched are all live on both sides now, so all of them are
  // listed.
  EXPECT_EQ(json::parse(here.state_text())["synced"].size(), 127u);

  // A second pass finds both sides alike: the index, nothing more.
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(service.bodies(ALICE).size(), bodies.size() + 1);
}

// ---- The state file ----

TEST(MeetingSyncState, ExactTextAndWhatReadsAsEmpty) {
  testkit::TempDir dir;
  sync::save_state(dir.path(), {{id_of(1), id_of(2)}});
  EXPECT_EQ(testkit::read_file(dir.path() / ".sync.json"),
            "{\"synced\":[\"" + id_of(1) + "\",\"" + id_of(2) + "\"]}");
  EXPECT_FALSE(fs::exists(dir.path() / ".sync.json.tmp"));
  EXPECT_EQ(sync::load_state(dir.path()).synced, (std::vector<std::string>{id_of(1), id_of(2)}));
  sync::save_state(dir.path(), {});
  EXPECT_EQ(testkit::read_file(dir.path() / ".sync.json"), "{\"synced\":[]}");

  // Ids are lowered on reading and unknown keys are ignored. A wrong type, even of a single entry,
  // or text cut off midway reads as an empty list and not as an error.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"synced":["AB-1"],"other":1})", {"ab-1"}},
      {R"({"synced":[1]})", {}},
      {R"({"synced":"a"})", {}},
      {R"({})", {}},
      {R"(["a"])", {}},
      {R"({"synced":["a"])", {}},
  };
  for (const auto& [text, ids] : cases) {
    testkit::write_file(dir.path() / ".sync.json", text);
    EXPECT_EQ(sync::load_state(dir.path()).synced, ids) << text;
  }
  fs::remove(dir.path() / ".sync.json");
  EXPECT_TRUE(sync::load_state(dir.path()).synced.empty());
}

TEST(MeetingSyncPass, WritesTheStateOfWhatIsLiveAndReadable) {
  MeetingSyncService service;
  Computer here(service);
  here.put(meeting(id_of(1), S));
  here.put(meeting(id_of(2), S, "transcribing"));  // not sent, so not listed by the server
  // A deletion on the service for a meeting that isn't here: there is nothing to remove, and it
  // must not be listed as synced either.
  service.put(ALICE, {id_of(3), S, true, nullptr});
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(here.state_text(), "{\"synced\":[\"" + id_of(1) + "\"]}");
}

TEST(MeetingSyncPass, NobodySignedInReadsWritesAndSendsNothing) {
  MeetingSyncService service;
  Computer here(service);
  // No user and an empty user name both count as signed out. The pass still reports success, since
  // having nothing to do is not a failure.
  for (auto user : {std::optional<std::string>(), std::optional<std::string>("")}) {
    here.user = user;
    ASSERT_TRUE(here.sync_now().ok());
  }
  EXPECT_TRUE(service.bodies("").empty());
  EXPECT_TRUE(service.bodies(ALICE).empty());
  // Checks that the pass did not even create the owner folder.
  EXPECT_FALSE(fs::exists(here.owner_dir()));
}

// ---- Failed requests ----

TEST(MeetingSyncPass, AFailedBatchEndsThePassWithEarlierWorkKept) {
  MeetingSyncService service;
  Computer here(service);
  for (int n = 1; n <= 120; ++n) here.put(meeting(id_of(n), S));
  // This row would be downloaded by a complete pass; its absence below shows that fetching comes
  // after the batches and is not reached.
  service.put(ALICE, {id_of(200), S, false, meetings::tree(meeting(id_of(200), S))});
  service.put(ALICE, {id_of(1), S - 1, true, nullptr});  // deleted elsewhere, but newer here
  // The listed id is in no other place, so a rewritten state file would differ from the text saved
  // on the next line.
  here.set_state({id_of(300)});
  const std::string state_before = here.state_text();

  service.fail_request(3);  // {} and the first batch go through
  auto done = here.sync_now();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "status 500");
  EXPECT_EQ(changes_sent(service.bodies(ALICE)).size(), 100u);  // the first batch stored, the second refused
  // The first batch stored 50 meetings. Number 1 among them replaced its own deletion row, so
  // together with number 200 there are 51 rows, not 52.
  EXPECT_EQ(service.rows(ALICE).size(), 51u);
  EXPECT_FALSE(here.get(id_of(200)));  // nothing fetched
  EXPECT_TRUE(here.get(id_of(1)));
  // The state is written at the end of a complete pass. Keeping the old text means the next pass
  // compares against the last state that was fully reached.
  EXPECT_EQ(here.state_text(), state_before);
}

TEST(MeetingSyncPass, ADownloadThatCantBeReadIsLoggedAndThePassGoesOn) {
  MeetingSyncService service;
  Computer here(service);
  service.put(ALICE, {id_of(1), S, false, nullptr});
  service.put(ALICE, {id_of(2), S, false, meetings::tree(meeting(id_of(2), S))});
  // The record inside row 3 says it is meeting 4. It must be stored under neither id, and the
  // expected log shows that it is skipped without a line of its own.
  auto other = meeting(id_of(3), S);
  other.id = id_of(4);  // a record whose meeting is another one
  service.put(ALICE, {id_of(3), S, false, meetings::tree(other)});
  testkit::CapturedStderr err;
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[meetings] couldn't read synced meeting " + id_of(1)});
  EXPECT_TRUE(here.get(id_of(2)));
  EXPECT_FALSE(fs::exists(here.dir(id_of(3))));
  EXPECT_FALSE(fs::exists(here.dir(id_of(4))));
  EXPECT_EQ(here.announced(), std::vector<std::string>{id_of(2)});
}

// ---- Damaged records ----

TEST(MeetingSyncPass, ADamagedRecordIsNeitherDeletedNorOverwrittenAndIsLoggedOnce) {
  MeetingSyncService service;
  Computer here(service);
  const std::string id = id_of(1);
  here.put(meeting(id, S));
  // This first pass puts the meeting on the service and into the state file. Without it the
  // damaged record below could not be mistaken for a meeting deleted here.
  ASSERT_TRUE(here.sync_now().ok());
  ASSERT_EQ(service.row(ALICE, id).updated_ms, S);
  // Newer elsewhere, and damaged here.
  service.put(ALICE, {id, S + 5, false, meetings::tree(meeting(id, S + 5))});
  // JSON cut off in the middle: the folder is there, but the record can't be parsed.
  testkit::write_file(here.dir(id) / "meeting.json", "{\"id\": \"" + id + "\", \"title\": ");

  testkit::CapturedStderr err;
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(here.sync_now().ok());
  const auto sent = changes_sent(service.bodies(ALICE));
  EXPECT_EQ(sent.size(), 1u) << "only the first pass's meeting";
  EXPECT_FALSE(service.row(ALICE, id).deleted);
  EXPECT_EQ(testkit::read_file(here.dir(id) / "meeting.json"), "{\"id\": \"" + id + "\", \"title\": ");
  // The id stays in the state although the record can't be read. Dropping it would lose the
  // knowledge that this meeting had been synced.
  EXPECT_EQ(here.state_text(), "{\"synced\":[\"" + id + "\"]}");
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[meetings] the record of meeting " + id +
                                                  " can't be read; it stays out of sync until it can"});

  // Mended, it takes part again: the newer copy comes down.
  here.put(meeting(id, S));
  // The mended record has stamp S and the service holds S + 5, so the usual rule for a newer live
  // row applies again.
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(here.get(id)->stamp(), S + 5);
}

// ---- Audio claims ----

TEST(MeetingSyncPass, ClaimsAudioHereAndLetsGoWhenItIsGone) {
  MeetingSyncService service;
  Computer here(service, {"device-a", "Studio"});
  const sync::Device other{"device-b", "Laptop"};
  struct Case {
    const char* name;
    const char* status;
    bool audio_here;
    std::optional<sync::Device> named;
    std::optional<sync::Device> after;
  };
  // A finished meeting, whether ready, failed or stopped, whose audio is here is claimed for this
  // computer under its current name, even if another was named. Without audio here, only a claim
  // naming this computer is dropped; another's stays. A transcribing meeting is left as it is.
  const Case cases[] = {
      {"audio here, unnamed", "ready", true, std::nullopt, sync::Device{"device-a", "Studio"}},
      {"audio here, old name", "failed", true, sync::Device{"device-a", "Old"}, sync::Device{"device-a", "Studio"}},
      {"audio here, named elsewhere", "stopped", true, other, sync::Device{"device-a", "Studio"}},
      {"audio gone, named here", "ready", false, sync::Device{"device-a", "Studio"}, std::nullopt},
      {"audio elsewhere", "ready", false, other, other},
      {"no audio anywhere", "ready", false, std::nullopt, std::nullopt},
      {"still transcribing", "transcribing", true, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto m = meeting(id_of(++n), S, c.status);
    if (c.named) m.audio_device = meetings::AudioDevice{c.named->id, c.named->name};
    here.put(m);
    if (c.audio_here) testkit::write_file(here.dir(m.id) / "audio.wav", "RIFF");
  }
  ASSERT_TRUE(here.sync_now().ok());
  // Counting starts over so that each case meets the id it was given in the first loop.
  n = 0;
  for (const auto& c : cases) {
    const std::string id = id_of(++n);
    const auto after = here.get(id)->audio_device;
    EXPECT_EQ(after ? std::optional(sync::Device{after->id, after->name}) : std::nullopt, c.after) << c.name;
    const auto stored = service.row(ALICE, id);
    // A transcribing meeting is not sent, so the service has nothing to compare with and only the
    // local record is checked.
    if (std::string(c.status) == "transcribing") continue;
    // The claim goes out in the pass that made it.
    const json device = stored.meeting.value("audioDevice", json());
    // With no claim expected this is a JSON null, which also matches a record that leaves the key
    // out, because the lookup above defaults to null.
    const json want = c.after ? json{{"id", c.after->id}, {"name", c.after->name}} : json();
    EXPECT_EQ(device, want) << c.name;
  }
}

// ---- Ids in one case ----

TEST(MeetingSyncPass, IdsMatchWhateverTheirCase) {
  MeetingSyncService service;
  Computer here(service);
  const std::string upper = "ABCDEF00-0000-4000-8000-000000000001";
  here.put(meeting(upper, S));
  ASSERT_TRUE(here.sync_now().ok());
  // The service keeps the id in the case it was sent in, so the passes below have to match it with
  // the lower-case form used in the state file.
  ASSERT_EQ(service.row(ALICE, upper).id, upper);
  const size_t after_first = service.bodies(ALICE).size();
  // The index names it in its own case; the record here is the same meeting: nothing to send or fetch.
  ASSERT_TRUE(here.sync_now().ok());
  // The one extra request is the index. A comparison that minded case would have sent or fetched
  // the meeting again.
  EXPECT_EQ(service.bodies(ALICE).size(), after_first + 1);
  EXPECT_EQ(here.state_text(), "{\"synced\":[\"abcdef00-0000-4000-8000-000000000001\"]}");

  // Newer elsewhere under an upper-case row: it comes down into the same folder.
  service.put(ALICE, {upper, S + 1, false, meetings::tree(meeting(upper, S + 1))});
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(here.get(upper)->stamp(), S + 1);
}

// ---- Passes: debounce and one at a time ----

TEST(MeetingSyncPasses, ABurstGivesOnePassAfterItsLastAsk) {
  MeetingSyncService service;
  Computer here(service);
  here.put(meeting(id_of(1), S));
  auto passes_seen = [&] { return kinds(service.bodies(ALICE)); };

  // Asks at 0, 1500 and 3000 ms, ending at 4500 ms. A delay of 4 s counted from the first ask
  // would already have run a pass at 4000 ms, so the empty list below shows that each ask starts
  // the wait again.
  for (int i = 0; i < 3; ++i) {
    here.passes_.soon(here.env());
    here.clock_->advance(1500ms);
  }
  EXPECT_TRUE(passes_seen().empty());
  // The ask-now form runs at once; the debounced pass still comes after.
  ASSERT_TRUE(here.sync_now().ok());
  EXPECT_EQ(passes_seen(), (std::vector<std::string>{"{}", "changes"}));
  here.clock_->advance(2499ms);  // 3999 ms after the last ask
  EXPECT_EQ(passes_seen().size(), 2u);
  here.clock_->advance(1ms);
  // The debounced pass adds only the index request, because the direct pass before it had already
  // sent the meeting.
  EXPECT_EQ(passes_seen(), (std::vector<std::string>{"{}", "changes", "{}"}));
  here.clock_->advance(60s);
  EXPECT_EQ(passes_seen().size(), 3u);
  EXPECT_EQ(here.passes_.generation(), 3u);

  // Stopped, nothing more runs.
  here.passes_.soon(here.env());
  // A pass already asked for is dropped too: the ask above came before the stop, and a minute
  // later no request has been made.
  here.passes_.stop();
  here.clock_->advance(60s);
  EXPECT_EQ(passes_seen().size(), 3u);
}

TEST(MeetingSyncPasses, APassAskedForWhileOneRunsWaitsWithoutAThread) {
  MeetingSyncService service;
  Computer here(service);
  // Tasks are kept here instead of being run, so the test decides when a pass runs and can look at
  // what waits in between.
  std::deque<std::function<void()>> queued;  // the executor's tasks, run by hand
  sync::Passes passes({.executor = [&](std::function<void()> task) { queued.push_back(std::move(task)); }});
  std::vector<std::string> done;
  passes.run(here.env(), [&](common::Status s) { done.push_back(s.ok() ? "first" : s.error().message); });
  passes.run(here.env(), [&](common::Status s) { done.push_back(s.ok() ? "second" : s.error().message); });
  ASSERT_EQ(queued.size(), 1u) << "the second pass must not be started while the first holds the lock";
  // Taken out of the queue before it runs, so that the size checked afterwards counts just the
  // task added when the first pass ended.
  auto first = std::move(queued.front());
  queued.pop_front();
  first();
  EXPECT_EQ(done, std::vector<std::string>{"first"});
  // The end of the first pass hands the second one to the executor. Until then it waited inside
  // passes and took up no thread.
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(kinds(service.bodies(ALICE)), (std::vector<std::string>{"{}", "{}"}));
}

// ---- Reading the owner folder ----

TEST(MeetingSyncLocals, ReadsMeetingFoldersByTheirRecordsIdInLowerCase) {
  testkit::TempDir owner;
  const std::string upper = "ABCDEF00-0000-4000-8000-000000000001";
  // Pairs of folder name and the id in its record. The last two folders hold readable records but
  // their names aren't meeting ids, so they are passed over without being called unreadable.
  for (const auto& [folder, id] : std::vector<std::pair<std::string, std::string>>{
           {id_of(1), id_of(1)}, {upper, upper}, {"not-a-meeting", id_of(2)}, {id_of(3) + "x", id_of(3)}}) {
    fs::create_directories(owner.path() / folder);
    ASSERT_TRUE(meetings::write(owner.path() / folder, meeting(id, S)).ok());
  }
  fs::create_directories(owner.path() / id_of(4));  // no record yet
  // Unlike the folder before it, this one has a record that can't be parsed, so it is damaged as
  // well as unreadable. A folder without a record is only unreadable.
  testkit::write_file(owner.path() / id_of(5) / "meeting.json", "{");
  testkit::write_file(owner.path() / id_of(6), "a file");

  const auto locals = sync::read_locals(owner.path());
  std::vector<std::string> keys;
  for (const auto& [key, local] : locals.meetings) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{id_of(1), "abcdef00-0000-4000-8000-000000000001"}));
  // The key is lower case, but the path keeps the folder's name as it is on disk, so later reads
  // and writes reach the same folder on a case-sensitive file system.
  EXPECT_EQ(locals.meetings.at("abcdef00-0000-4000-8000-000000000001").dir, owner.path() / upper);
  EXPECT_EQ(locals.unreadable, (std::set<std::string>{id_of(4), id_of(5)}));
  EXPECT_EQ(locals.damaged, (std::set<std::string>{id_of(5)}));
  // An owner folder that doesn't exist reads as having no meetings, which is the situation on a
  // new computer.
  EXPECT_TRUE(sync::read_locals(owner.path() / "missing").meetings.empty());
}

// ---- This computer's name ----

TEST(MeetingSyncDevice, NameIsTrimmedCutAndNeverEmpty) {
  const std::string hundred(100, 'n');
  // The limit is 80 characters, not bytes: after 79 a's the two-byte "é" is the 80th and stays
  // whole, and the "z" goes. Trimming covers the ideographic space U+3000, a name with nothing
  // left falls back to a fixed text, and an invalid byte becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"  Studio Mac\n", "Studio Mac"},
      {"", "your other computer"},
      {" \t\u3000", "your other computer"},
      {hundred, std::string(80, 'n')},
      {std::string(79, 'a') + "\xC3\xA9z", std::string(79, 'a') + "\xC3\xA9"},
      {"Bad\xFF", "Bad\xEF\xBF\xBD"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(sync::device_name(name), want) << name;
}

}  // namespace
