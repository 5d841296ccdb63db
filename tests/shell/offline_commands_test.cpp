// Switching the on-device engine on and off over the bridge, with a loopback
// download host and the model-server stand-in: a start runs its setup to
// "ready" in events, a repeat keeps the workers, "Start instantly" keeps them
// in standby, a stop ends them or the download in progress, a failed setup
// says why, and removals delete only what they should; then the lifecycle's
// transitions row by row, and work in progress that the exit or an account
// change must end promptly.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "dictation/dictation_state.h"
#include "engine/meetings.h"
#include "offline/catalogue.h"
#include "offline/engine.h"
#include "offline/lifecycle.h"
#include "offline/prepare.h"
#include "platform/sim/desktop_sim.h"
#include "shell_harness.h"
#include "support/file_server.h"
#include "support/local_workers.h"
#include "support/manual_clock.h"
#include "support/model_server.h"
#include "support/process.h"
#include "support/test_catalogue.h"
#include "support/tls_test_ca.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string GOOD_ANSWER =
    "And so my fellow Americans ask not what your COUNTRY can do for you ask what you can do for your "
    "country today and every day from now on together.";

class OfflineCommandsTest : public ::testing::Test {
 protected:
  // `script`: the model-server stand-in's script; null: it answers `answer`.
  // `meeting_poll`: the pause of a meeting's readiness wait.
  explicit OfflineCommandsTest(std::string answer = GOOD_ANSWER, std::shared_ptr<testkit::ManualClock> clock = nullptr,
                               json script = nullptr,
                               std::chrono::milliseconds meeting_poll = std::chrono::milliseconds(5)) {
    // The catalogue's URLs are built on this prefix. Cutting base.size() characters off an entry's
    // URL leaves the path under which the server must hold its content.
    const std::string base = host_.url("");
    testkit::SmallCatalogueOptions o{.base_url = base};
    // The script travels inside the runtime archive, so it has to be settled before the catalogue
    // is built from that archive's bytes.
    if (script.is_null()) script = {{"completions", {testkit::completion(answer)}}};
    o.contents[offline::build_runtime_id()] = testkit::model_server_archive(script);
    small_ = testkit::small_catalogue(o);
    for (const auto& entry : small_.catalogue->manifest()) {
      host_.put(entry.url.substr(base.size()), small_.contents.at(entry.id));
    }
    // The pauses are short to keep the tests quick, and the attempts many to make up for it: 2000
    // looks at 5 ms apart give a server roughly 10 s to come up.
    offline::EngineOptions options;
    options.catalogue = small_.catalogue;
    options.launch.executable = testkit::sorvane_binary();
    options.ready.first_pause = std::chrono::milliseconds(1);
    options.ready.pause = std::chrono::milliseconds(5);
    options.ready.attempts = 2000;
    // The download server's certificate comes from the test's own authority, so the downloader has
    // to be given that authority's file or the TLS connection fails.
    options.download.ca_file = ca_.ca_file().string();
    options.meetings.poll = meeting_poll;
    shelltest::HarnessOptions h;
    h.areas.engine = options;
    // With a manual clock the idle stop comes due when a test advances the time. Without one the
    // harness keeps its own desktop.
    if (clock) h.desktop = platform::sim::make_desktop(clock);
    shell_ = std::make_unique<shelltest::ShellHarness>(std::move(h));
    engine_ = shell_->app().state<offline::EngineState>();
    // A user has to be bound before offline_initialize, which answers with SIGN_IN_TEXT when
    // nobody is signed in.
    engine_->account_changed(std::string("user-1"));
    page_ = shell_->page("main");
    // Both requests go ahead of the first command. The bridge reads a page's frames in order, so
    // the page is already listening when that command's events come.
    page_->listen("offline-status-changed");
    page_->listen("offline-notice");
    // EXPECT and not ASSERT: gtest's ASSERT macros return from the function, which does not
    // compile in a constructor.
    EXPECT_TRUE(ok("offline_initialize"));
    root_ = *offline::engine_root();
  }
  // The page goes before the shell it talks to. The download server and its authority are members,
  // so they are still there while the shell shuts the engine down.
  ~OfflineCommandsTest() override {
    page_.reset();
    shell_.reset();
  }

  // A reply that does not come within 20 s is turned into an ordinary refusal, so callers can read
  // "ok" and the text without testing for an empty result.
  json call(const std::string& cmd, const json& args = json::object()) {
    auto reply = page_->invoke(cmd, args, std::chrono::seconds(20));
    return reply ? *reply : json{{"ok", false}, {"error", "no reply"}};
  }
  // Records a failure with the whole reply and also returns the outcome, so a caller can wrap it
  // in ASSERT_TRUE where going on would be pointless. A reply without "ok" counts as failed.
  bool ok(const std::string& cmd, const json& args = json::object()) {
    const json r = call(cmd, args);
    EXPECT_TRUE(r.value("ok", false)) << cmd << ": " << r.dump();
    return r.value("ok", false);
  }
  // A failed call has no "data" and gives null here. In reaches() that is a phase that does not
  // match, and the polling goes on.
  json status() { return call("offline_status")["data"]; }
  // Looks again and again for up to 30 s. A phase that passes between two looks is missed, so wait
  // for one that lasts, such as "ready", or one the test holds in place.
  bool reaches(const std::string& phase) {
    return testkit::eventually([&] { return status()["phase"] == phase; }, std::chrono::seconds(30));
  }
  // The first worker's process stands for them all, and 0 means there is none. Comparing two
  // readings tells a kept worker from a restarted one.
  pid_t worker_pid() {
    return engine_->with_state([](const offline::State& s) { return s.workers.empty() ? 0 : s.workers[0]->model_pid(); });
  }
  // Signal 0 delivers nothing and just reports whether the process exists. The test for pid > 0
  // matters, because kill(0, 0) addresses the caller's own process group and would succeed when
  // there is no worker.
  static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }
  // Polished's files as downloaded and named installed, its runtime not
  // unpacked yet: a meeting's readiness step starts it without a download.
  void install_polished_files() {
    testkit::put_pack(root_, small_, "enhanced-polished");
    // put_pack lays down the files alone. This marker names the pack as installed, which is how a
    // meeting's start knows what to set up.
    testkit::write_file(root_ / std::string(offline::INSTALLED_FILE), "enhanced-polished\n");
    EXPECT_EQ(status()["installed"], "enhanced-polished");  // the engine looks, as the page does
  }
  // Every event so far, by name.
  std::vector<json> drain(const std::string& name) {
    // Takes events until 50 ms pass without one. Those with another name are taken off the queue
    // and lost, so a later drain sees just what came after this one.
    std::vector<json> out;
    while (auto e = page_->next_event(std::chrono::milliseconds(50))) {
      if ((*e)["event"] == name) out.push_back((*e)["payload"]);
    }
    return out;
  }

  // The order of these members matters: the server is built from the authority, so ca_ comes first
  // and is destroyed after it.
  testkit::TlsTestCa ca_;
  testkit::FileServer host_{ca_};
  testkit::SmallCatalogue small_;
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::shared_ptr<offline::EngineState> engine_;
  std::unique_ptr<testkit::PageClient> page_;
  fs::path root_;
};

// Follows one worker by its process id. The same id after a command means the model stayed loaded,
// and a dead one means it was let go.
TEST_F(OfflineCommandsTest, StartRunsToReadyRepeatsKeepTheWorkerStandbyKeepsItAndStopEndsIt) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("ready"));
  const json s = status();
  EXPECT_EQ(s["dictation"], true);
  EXPECT_EQ(s["installed"], "essential-quick");
  EXPECT_TRUE(s["benchmarkMs"].is_number());
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_FALSE(drain("offline-status-changed").empty());
  const pid_t pid = worker_pid();
  ASSERT_TRUE(alive(pid));

  // Confirmed without a restart.
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", false}}));
  // Read without polling: for a pack that is already ready the confirmation is complete when the
  // command answers.
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(worker_pid(), pid);

  // "Start instantly": the stop keeps the worker loaded.
  ASSERT_TRUE(ok("offline_set_keep_ready", {{"enabled", true}}));
  EXPECT_EQ(json::parse(testkit::read_file(shell_->data_dir() / "settings.json"))["zoviririzKeepReady"], true);
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(status()["phase"], "standby");
  EXPECT_EQ(status()["dictation"], false);
  EXPECT_TRUE(alive(pid));

  // Turned off in standby: the worker ends.
  ASSERT_TRUE(ok("offline_set_keep_ready", {{"enabled", false}}));
  EXPECT_EQ(status()["phase"], "off");
  // The phase is "off" once the command has answered, but the process may take a moment longer to
  // disappear, so this check polls.
  EXPECT_TRUE(testkit::eventually([&] { return !alive(pid); }));

  // The installed pack starts again without download: a new worker.
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", false}}));
  ASSERT_TRUE(reaches("ready"));
  const pid_t second = worker_pid();
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(status()["phase"], "off");
  EXPECT_TRUE(testkit::eventually([&] { return !alive(second); }));
  EXPECT_TRUE(drain("offline-notice").empty());
}

TEST_F(OfflineCommandsTest, AStopDuringTheDownloadEndsItQuietlyAndKeepsThePartialFile) {
  // The queued reply takes the place of the normal content for this file, which keeps the download
  // open long enough for the stop to land in the middle of it.
  const auto* speech = small_.catalogue->file("speech-small");
  testkit::ScriptedReply slow;
  slow.body = small_.contents.at("speech-small");
  slow.piece_bytes = 4;
  slow.piece_delay = std::chrono::milliseconds(500);  // about 3 s for the whole file
  host_.server().enqueue("GET", speech->url.substr(host_.url("").size()), slow);

  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  const fs::path partial = root_ / "speech-small.partial";
  // Without this wait the stop could arrive before the first bytes, and there would be no partial
  // file to keep.
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(partial); }));  // the download began
  ASSERT_TRUE(ok("offline_stop"));
  // A stop the user asked for is not a failure: the phase goes straight to "off", with no error in
  // the status and no notice.
  const json s = status();
  EXPECT_EQ(s["phase"], "off");
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(root_ / "speech-small"));
  EXPECT_TRUE(drain("offline-notice").empty());
  // Nothing of the stopped setup comes later.
  EXPECT_FALSE(testkit::eventually([&] { return status()["phase"] != "off"; }, std::chrono::milliseconds(300)));
}

TEST_F(OfflineCommandsTest, RemovingAPackDeletesOnlyWhatNoOtherPackNeedsAndRemoveDeletesEverything) {
  // The two packs share the speech model, the projector and the speed sample. With both on disk
  // the removal has shared files to spare and one of its own to delete.
  testkit::put_pack(root_, small_, "essential-quick");
  testkit::put_pack(root_, small_, "enhanced-polished");
  ASSERT_TRUE(ok("offline_remove_pack", {{"pack", "enhanced-polished"}}));
  EXPECT_FALSE(fs::exists(root_ / "text-qwen4-q5"));
  for (const char* kept : {"speech-small", "projector-small", "speed-sample"}) {
    EXPECT_TRUE(fs::exists(root_ / kept)) << kept;  // Quick still needs them
  }
  ASSERT_TRUE(ok("offline_remove"));
  // The directory itself goes, not just its contents. The byte counts then read 0, while the
  // installed pack reads null.
  EXPECT_FALSE(fs::exists(root_));
  const json s = status();
  EXPECT_EQ(s["diskBytes"], 0);
  EXPECT_EQ(s["downloadedBytes"], 0);
  EXPECT_TRUE(s["installed"].is_null());
}

TEST_F(OfflineCommandsTest, StartsThatCannotBeginSayWhy) {
  // The first row names a known pack with nothing on disk and no leave to download. The second
  // names a pack the catalogue does not have, so permission to download does not help.
  const std::vector<std::pair<json, std::string>> rows = {
      {{{"pack", "essential-quick"}, {"download", false}}, "Download this quality option first."},
      {{{"pack", "no-such-pack"}, {"download", true}}, "Unknown Zoviririz pipeline."},
  };
  for (const auto& [args, text] : rows) {
    const json r = call("offline_start", args);
    // The default is true here, so a reply that lacks "ok" fails the check and does not pass for a
    // refusal.
    EXPECT_FALSE(r.value("ok", true)) << args.dump();
    EXPECT_NE(r.dump().find(text), std::string::npos) << r.dump();
  }
  EXPECT_EQ(status()["phase"], "off");
}

TEST_F(OfflineCommandsTest, AnAccountChangeEndsTheWorkersAndForgetsTheEngine) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("ready"));
  const pid_t pid = worker_pid();
  // True means the user really changed. The same user again is a case of its own among the
  // transitions below.
  EXPECT_TRUE(engine_->account_changed(std::string("user-2")));
  EXPECT_FALSE(alive(pid));  // the change waits for the worker's end
  const json s = status();
  EXPECT_EQ(s["phase"], "off");
  // The new user is not bound by the change alone, so no packs are listed until offline_initialize
  // is called again.
  EXPECT_TRUE(s["packs"].empty());
  EXPECT_TRUE(s["pack"].is_null());
}

TEST_F(OfflineCommandsTest, MeetingsRefuseAPackThatWritesNoText) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("ready"));
  // Held as meeting work holds it, so the refusal is due to the pack and not to a missing guard.
  engine::MeetingUse guard(shell_->app());
  auto st = engine::ensure_for_meetings(shell_->app());
  // The status is false on an error. A ready engine is not enough here, because this pack has no
  // model that writes text.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, engine::NO_SUMMARY_PACK_TEXT);
  EXPECT_EQ(status()["pack"], "essential-quick");  // never switched to another pack
}

TEST_F(OfflineCommandsTest, ModesWaitForADictationAndAnEngineStopDropsOnlyOneRecordedOnTheDevice) {
  // The test drives the session directly, without a microphone. What it watches is reset_epoch(),
  // which goes up when a stop drops a dictation's outcome.
  auto& session = dictation::state(shell_->app()).session;
  ASSERT_TRUE(session.start({.on_device = false, .now_ms = 1}).started);  // a cloud dictation captures
  const json refused = call("offline_start", {{"pack", "essential-quick"}, {"download", true}});
  EXPECT_NE(refused.dump().find(offline::FINISH_DICTATING_TEXT), std::string::npos) << refused.dump();

  // Released and on its way to the paste: a stop leaves its outcome alone.
  ASSERT_TRUE(session.release(std::nullopt, 2));
  // An equal number after the stop means the cloud dictation's outcome is still wanted and will be
  // delivered.
  const uint64_t cloud_epoch = session.reset_epoch();
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(session.reset_epoch(), cloud_epoch);

  // One recorded on the device ends with the stop, its outcome dropped.
  ASSERT_TRUE(session.start({.on_device = true, .now_ms = 3}).started);
  // Taken after the start, so an increase can come from the stop alone and not from starting the
  // new dictation.
  const uint64_t device_epoch = session.reset_epoch();
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_GT(session.reset_epoch(), device_epoch);
  EXPECT_FALSE(session.is_recording_active());
}

// Runs the fixture on a manual clock, so the 300 s idle stop can be tested to the second without
// waiting for it.
class MeetingUseTest : public OfflineCommandsTest {
 protected:
  // The base constructor needs the clock before this class has members of its own. Assigning it to
  // a static inside the argument creates it in time and leaves it where clock_ can pick it up.
  MeetingUseTest() : OfflineCommandsTest(GOOD_ANSWER, clock_holder_ = std::make_shared<testkit::ManualClock>()) {}
  static inline std::shared_ptr<testkit::ManualClock> clock_holder_;
  // Initialized once the base is complete, so it shares the clock the desktop was just given.
  // Every test makes a fresh one.
  std::shared_ptr<testkit::ManualClock> clock_ = clock_holder_;

  // Polished installed and "off": a meeting's start sets it up.
  void install_polished() {
    install_polished_files();
    // A failed ASSERT leaves this helper and not the test that called it.
    ASSERT_EQ(status()["phase"], "off");
  }
  // Watches for 200 ms of real time while the manual clock stands still. A stop that had come due
  // too early would show itself in that time.
  bool stays_ready() {
    return !testkit::eventually([&] { return status()["phase"] != "ready"; }, std::chrono::milliseconds(200));
  }
};

TEST_F(MeetingUseTest, MeetingWorkStartsTheInstalledPackKeepsItThroughAStopAndTheIdleStopEndsIt) {
  install_polished();
  // The guard is taken before the engine is asked for, so there is no moment at which the started
  // engine belongs to nobody.
  auto guard = std::make_unique<engine::MeetingUse>(shell_->app());
  ASSERT_TRUE(engine::ensure_for_meetings(shell_->app()));
  json s = status();
  EXPECT_EQ(s["phase"], "ready");
  // A start for a meeting loads the models but leaves dictation off. The two uses share one engine
  // and are tracked apart.
  EXPECT_EQ(s["dictation"], false);
  const pid_t pid = worker_pid();

  // Switched on and off for dictation while the guard lives: it keeps running.
  ASSERT_TRUE(ok("offline_start", {{"pack", "enhanced-polished"}, {"download", false}}));
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(worker_pid(), pid);

  guard.reset();  // the last guard: the idle stop is due in 300 s
  // 299 s is one second short of the limit, so the engine must still be up. The next second
  // reaches 300 exactly, and that is enough.
  clock_->advance(std::chrono::seconds(299));
  EXPECT_TRUE(stays_ready());
  clock_->advance(std::chrono::seconds(1));
  // The timer's stop runs alongside the test, so the phase and the process are both polled.
  EXPECT_TRUE(reaches("off"));
  EXPECT_TRUE(testkit::eventually([&] { return !alive(pid); }));
}

// A guard taken in between neither cancels nor postpones a timer already running. What counts is
// whether a guard lives at the moment the timer ends, and at 300 s none does.
TEST_F(MeetingUseTest, TheFirstIdleTimerStopsEvenWhenAGuardCameAndWentMeanwhile) {
  install_polished();
  auto first = std::make_unique<engine::MeetingUse>(shell_->app());
  ASSERT_TRUE(engine::ensure_for_meetings(shell_->app()));
  first.reset();  // t = 0: a stop due at 300 s
  clock_->advance(std::chrono::seconds(100));
  auto second = std::make_unique<engine::MeetingUse>(shell_->app());
  clock_->advance(std::chrono::seconds(100));
  second.reset();  // t = 200: another due at 500 s
  // 100 + 100 + 99 = 299 s since the first guard went, and 99 s since the second. A limit counted
  // from the second would leave the engine running at 300 s.
  clock_->advance(std::chrono::seconds(99));
  EXPECT_TRUE(stays_ready());
  clock_->advance(std::chrono::seconds(1));  // t = 300
  EXPECT_TRUE(reaches("off"));
}

TEST_F(MeetingUseTest, AGuardHeldWhenTheTimerEndsKeepsTheEngine) {
  install_polished();
  auto first = std::make_unique<engine::MeetingUse>(shell_->app());
  ASSERT_TRUE(engine::ensure_for_meetings(shell_->app()));
  first.reset();
  clock_->advance(std::chrono::seconds(100));
  // Lives to the end of the test, so it is still held when the timer set by the first guard ends
  // at 100 + 200 = 300 s.
  engine::MeetingUse held(shell_->app());
  clock_->advance(std::chrono::seconds(200));  // the first timer finds a guard
  EXPECT_TRUE(stays_ready());
}

class FailingSetupTest : public OfflineCommandsTest {
 protected:
  FailingSetupTest() : OfflineCommandsTest("hello") {}
};

TEST_F(FailingSetupTest, AFailedSetupSaysWhyInTheStatusAndANotice) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("failed"));
  EXPECT_EQ(status()["error"], offline::SPEECH_CHECK_TEXT);
  EXPECT_EQ(worker_pid(), 0);  // the workers were dropped
  // The notice comes after the phase, so one look may be too early. Draining again on every look
  // is harmless, since the search ends at the first match.
  EXPECT_TRUE(testkit::eventually([&] {
    for (const auto& n : drain("offline-notice")) {
      if (n == offline::SPEECH_CHECK_TEXT) return true;
    }
    return false;
  }));
  // Removing the failed pack returns to "off".
  ASSERT_TRUE(ok("offline_remove_pack", {{"pack", "essential-quick"}}));
  const json s = status();
  EXPECT_EQ(s["phase"], "off");
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_TRUE(s["pack"].is_null());
}

// ---- The lifecycle, row by row -------------------------------------------
// Each row: the state the engine starts in, one command or event, and what
// follows: the answer, the phase in the record, what became of the workers,
// whether a status event and a notice came.

enum class From { Unbound, Off, Installed, Downloading, Ready, ReadyForMeetings, Standby, Failed };
// Ended also covers the rows in which no worker ever ran, as a process id of 0 before and after
// satisfies it. Kept demands a worker that was there from the start.
enum class Workers { Kept, Ended, Started };

// Declared ahead because the two need each other: a row's functions take the fixture, and the
// fixture is parameterized by the row.
class TransitionTest;

// FollowsTheRow brings the engine to `from`, runs `when`, and compares everything else with what
// it finds. A new case is a new row, with no code of its own beyond the command and any extra
// checks.
struct Transition {
  std::string name;
  From from;
  bool guard;  // a meeting guard lives during the row
  std::function<json(TransitionTest&)> when;  // the command's reply ({"ok": true} for an event)
  std::string refusal;  // empty: the command succeeds
  std::string phase;    // the record's phase afterwards; "" unbound
  Workers workers;
  std::optional<bool> event;  // "offline-status-changed" followed (nothing: a download's progress may)
  bool notice;  // "offline-notice" followed
  // Runs after the events have been counted, so events caused by its own calls do not disturb the
  // count.
  std::function<void(TransitionTest&)> also = nullptr;
};

// The engine's own notices must not have this text, or events_until_mark() would stop too soon.
const std::string MARK = "-- mark --";

// The rows are lambdas outside the class and reach the fixture through a reference, so the
// protected members they use are made public here.
class TransitionTest : public OfflineCommandsTest, public ::testing::WithParamInterface<Transition> {
 public:
  using OfflineCommandsTest::call;
  using OfflineCommandsTest::engine_;
  using OfflineCommandsTest::ok;
  using OfflineCommandsTest::root_;
  using OfflineCommandsTest::shell_;
  using OfflineCommandsTest::small_;
  using OfflineCommandsTest::status;

  // The clock is created inside the base's argument for the same reason as in MeetingUseTest.
  TransitionTest() : OfflineCommandsTest(GOOD_ANSWER, clock_holder_ = std::make_shared<testkit::ManualClock>()) {}

  static inline std::shared_ptr<testkit::ManualClock> clock_holder_;
  std::shared_ptr<testkit::ManualClock> clock_ = clock_holder_;
  // As a member of the derived class it is destroyed before the base destructor takes the shell
  // down, even when a test is left early.
  std::unique_ptr<engine::MeetingUse> guard_;
  testkit::FileServer& host() { return host_; }

  // Reads the engine's record and not the status command, because the two differ for an unbound
  // engine: the record has an empty phase where the command answers "off".
  std::string record_phase() {
    return std::string(offline::phase_word(engine_->with_state([](const offline::State& s) { return s.status.phase; })));
  }
  // Every event up to a notice of our own, which arrives after everything
  // emitted before it.
  std::vector<json> events_until_mark() {
    // A quiet spell does not end the collection, as it does in drain(); the mark does. That makes
    // "no such event came" a matter of order and not of how long the test waited.
    EXPECT_TRUE(ok("offline_show_notice", {{"message", MARK}}));
    std::vector<json> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto e = page_->next_event(std::chrono::milliseconds(200));
      // Nothing within 200 ms is not the end. The mark may still be on its way, and the 20 s limit
      // is what stops the loop.
      if (!e) continue;
      if ((*e)["event"] == "offline-notice" && (*e)["payload"] == MARK) return seen;
      seen.push_back(*e);
    }
    ADD_FAILURE() << "the mark never came";
    return seen;
  }
  // count_if returns a signed number. The cast lets the result be compared with 0u without a sign
  // warning.
  static size_t count(const std::vector<json>& events, const std::string& name) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const json& e) { return e["event"] == name; }));
  }

  // A failed ASSERT here leaves this helper alone. The test notices through HasFatalFailure() once
  // the arranging is over.
  void start_and_reach(const json& args, const std::string& phase) {
    ASSERT_TRUE(ok("offline_start", args));
    ASSERT_TRUE(reaches(phase)) << args.dump() << " never reached " << phase << ": " << status().dump();
  }

  // A download of the speech model that trickles (about 6 s), begun.
  void begin_slow_download() {
    // Four bytes a second leave time for a row's command to arrive while the download is still
    // going. A row that wants the rest sooner calls hurry() on the server.
    const auto* speech = small_.catalogue->file("speech-small");
    testkit::ScriptedReply slow;
    slow.body = small_.contents.at("speech-small");
    slow.piece_bytes = 4;
    slow.piece_delay = std::chrono::milliseconds(1000);
    host_.server().enqueue("GET", speech->url.substr(host_.url("").size()), slow);
    ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
    // The partial file is the sign that the download is truly under way and not merely requested.
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(root_ / "speech-small.partial"); }));
  }

  // The saved speech model changed in one byte: setup's verification fails.
  void corrupt_speech_model() {
    std::string bytes = small_.contents.at("speech-small");
    // Flipping the lowest bit changes the content but not the length: 'a' (0x61) would become '`'
    // (0x60). A check of the size alone would not notice it.
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    testkit::write_file(root_ / "speech-small", bytes);
  }

  // Brings the engine to the row's starting state through the same commands the page uses, so the
  // state is one that can really occur. Failures in here are fatal to this function only, and the
  // caller has to look for them.
  void arrange(From from) {
    // A running pack is set up from its files as a download leaves them: the
    // download itself has rows of its own.
    const json quick = {{"pack", "essential-quick"}, {"download", false}};
    const auto put_quick = [this] { testkit::put_pack(root_, small_, "essential-quick"); };
    switch (from) {
      case From::Unbound:
        // A change to another user without a following offline_initialize leaves the engine bound
        // to nobody.
        ASSERT_TRUE(engine_->account_changed(std::string("user-2")));
        break;
      case From::Off:
        break;
      case From::Installed:  // the files as a download leaves them, never set up
        testkit::put_pack(root_, small_, "essential-quick");
        break;
      case From::Downloading:
        begin_slow_download();
        break;
      case From::Ready:
        put_quick();
        start_and_reach(quick, "ready");
        break;
      case From::ReadyForMeetings:
        put_quick();
        // Ready, but with dictation off. The row that later starts the pack for dictation depends
        // on this to show that the start switches it on.
        start_and_reach({{"pack", "essential-quick"}, {"download", false}, {"forMeetings", true}}, "ready");
        break;
      case From::Standby:
        put_quick();
        start_and_reach(quick, "ready");
        // This has to come before the stop, which would otherwise end the workers and leave the
        // phase "off".
        ASSERT_TRUE(ok("offline_set_keep_ready", {{"enabled", true}}));
        ASSERT_TRUE(ok("offline_stop"));
        ASSERT_EQ(record_phase(), "standby");
        break;
      case From::Failed:
        testkit::put_pack(root_, small_, "essential-quick");
        // The damage follows put_pack, which writes the good bytes. The start below does not
        // download, so the damaged file is the one setup reads.
        corrupt_speech_model();
        start_and_reach({{"pack", "essential-quick"}, {"download", false}}, "failed");
        // The notice follows the phase.
        ASSERT_TRUE(testkit::eventually([&] {
          // Taking the notice off the queue here keeps it from being counted as one the row's own
          // command caused.
          const auto notices = drain("offline-notice");
          return std::find(notices.begin(), notices.end(), json(offline::SAVED_FILES_FAILED_TEXT)) != notices.end();
        }));
        break;
    }
  }
};

json invoke(TransitionTest& t, const std::string& cmd, const json& args = json::object()) { return t.call(cmd, args); }
// Wraps an event that has no reply of its own, so such a row passes the same check of "ok" as a
// successful command.
json happened(const std::function<void()>& fn) {
  fn();
  return {{"ok", true}};
}

// The columns follow the fields of Transition: name, starting state, guard, action, refusal,
// phase, workers, status event, notice and, where needed, extra checks.
std::vector<Transition> transitions() {
  using W = Workers;
  // Without a download the start must do with the files on disk. The lambdas capture these by
  // value because the rows outlive this function, and references to its locals would dangle.
  const json quick_again = {{"pack", "essential-quick"}, {"download", false}};
  const json quick_download = {{"pack", "essential-quick"}, {"download", true}};
  const json polished_download = {{"pack", "enhanced-polished"}, {"download", true}};
  return {
      {"StartFromOffDownloadsAndRunsToReady", From::Off, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_download); }, "", "ready", W::Started, true,
       false, [](TransitionTest& t) { EXPECT_EQ(t.status()["dictation"], true); }},
      {"StartOfFilesNeverSetUpLoadsThem", From::Installed, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_again); }, "", "ready", W::Started, true, false},
      {"StartOfTheReadyPackConfirmsIt", From::ReadyForMeetings, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_again); }, "", "ready", W::Kept, true, false,
       [](TransitionTest& t) { EXPECT_EQ(t.status()["dictation"], true) << "a start for dictation turns it on"; }},
      {"StartForMeetingsNeverTurnsDictationOnOrOff", From::Ready, false,
       [=](TransitionTest& t) {
         // The engine is already on for dictation. The forMeetings flag must leave that as it is,
         // so the row ends with dictation still true.
         return invoke(t, "offline_start", {{"pack", "essential-quick"}, {"download", false}, {"forMeetings", true}});
       },
       "", "ready", W::Kept, true, false, [](TransitionTest& t) { EXPECT_EQ(t.status()["dictation"], true); }},
      {"StartInStandbyConfirmsWithoutRestart", From::Standby, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_again); }, "", "ready", W::Kept, true, false},
      {"StartWithDownloadSetsTheRunningPackUpAgain", From::Ready, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_download); }, "", "ready", W::Started, true,
       false},
      {"StartOfAnotherPackAbortsTheDownloadQuietly", From::Downloading, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", polished_download); }, "", "ready", W::Started, true,
       false, [](TransitionTest& t) { EXPECT_EQ(t.status()["pack"], "enhanced-polished"); }},
      {"StartWhileSignedOutIsRefused", From::Unbound, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_download); },
       std::string(offline::SIGN_IN_TEXT), "", W::Ended, false, false},
      {"StartOfFilesNotDownloadedIsRefused", From::Off, false,
       [=](TransitionTest& t) { return invoke(t, "offline_start", quick_again); },
       std::string(offline::DOWNLOAD_FIRST_TEXT), "off", W::Ended, false, false},
      {"AFailingSetupEndsFailedWithANotice", From::Installed, false,
       [=](TransitionTest& t) {
         // The damage is part of the row and not of the arranging, so the failure and its notice
         // happen after the queue was emptied and are counted.
         t.corrupt_speech_model();
         return invoke(t, "offline_start", quick_again);
       },
       "", "failed", W::Ended, true, true,
       [](TransitionTest& t) { EXPECT_EQ(t.status()["error"], offline::SAVED_FILES_FAILED_TEXT); }},
      {"StopWithAMeetingGuardKeepsTheEngine", From::Ready, true,
       [](TransitionTest& t) { return invoke(t, "offline_stop"); }, "", "ready", W::Kept, true, false,
       [](TransitionTest& t) { EXPECT_EQ(t.status()["dictation"], false); }},
      {"StopWithAMeetingGuardLetsTheDownloadGoOn", From::Downloading, true,
       [](TransitionTest& t) {
         // The stop is answered before the server is told to hurry. The other way round, setup
         // could be past the download when the stop arrived, and the row would test something
         // else.
         const json reply = invoke(t, "offline_stop");
         // The download was left running: the rest of its trickle comes at once.
         t.host().server().hurry();
         return reply;
       },
       "", "ready", W::Started, true, false},
      {"StopWithStartInstantlyKeepsItInStandby", From::Ready, false,
       [](TransitionTest& t) {
         // On a ready engine the switch alone changes nothing in the phase. It decides what the
         // stop after it does with the workers.
         EXPECT_TRUE(t.ok("offline_set_keep_ready", {{"enabled", true}}));
         return invoke(t, "offline_stop");
       },
       "", "standby", W::Kept, true, false},
      {"StopEndsTheWorkers", From::Ready, false, [](TransitionTest& t) { return invoke(t, "offline_stop"); }, "", "off",
       W::Ended, true, false},
      {"StopDuringTheDownloadKeepsThePartialFile", From::Downloading, false,
       [](TransitionTest& t) { return invoke(t, "offline_stop"); }, "", "off", W::Ended, true, false,
       [](TransitionTest& t) {
         EXPECT_TRUE(fs::exists(t.root_ / "speech-small.partial"));
         EXPECT_TRUE(t.status()["error"].is_null());
       }},
      {"StopOfAFailedSetupEndsItEvenForMeetings", From::Failed, true,
       [](TransitionTest& t) { return invoke(t, "offline_stop"); }, "", "off", W::Ended, true, false,
       [](TransitionTest& t) { EXPECT_TRUE(t.status()["error"].is_null()); }},
      {"StartInstantlyOffInStandbyStops", From::Standby, false,
       [](TransitionTest& t) { return invoke(t, "offline_set_keep_ready", {{"enabled", false}}); }, "", "off", W::Ended,
       true, false},
      {"StartInstantlyOnNeverStartsAnything", From::Off, false,
       [](TransitionTest& t) { return invoke(t, "offline_set_keep_ready", {{"enabled", true}}); }, "", "off", W::Ended,
       true, false},
      {"RemoveStopsAndDeletesEverything", From::Ready, false, [](TransitionTest& t) { return invoke(t, "offline_remove"); },
       "", "off", W::Ended, true, false, [](TransitionTest& t) { EXPECT_FALSE(fs::exists(t.root_)); }},
      {"RemovingTheRunningPackStopsIt", From::Ready, false,
       [](TransitionTest& t) { return invoke(t, "offline_remove_pack", {{"pack", "essential-quick"}}); }, "", "off",
       W::Ended, true, false, [](TransitionTest& t) { EXPECT_TRUE(t.status()["pack"].is_null()); }},
      {"RemovingAnotherPackLeavesTheRunningOne", From::Ready, false,
       [](TransitionTest& t) { return invoke(t, "offline_remove_pack", {{"pack", "enhanced-polished"}}); }, "", "ready",
       W::Kept, true, false, [](TransitionTest& t) { EXPECT_TRUE(fs::exists(t.root_ / "runtime")); }},
      {"RemovingDuringSetupIsRefused", From::Downloading, false,
       [](TransitionTest& t) { return invoke(t, "offline_remove_pack", {{"pack", "enhanced-polished"}}); },
       std::string(offline::WAIT_FOR_SETUP_TEXT), "downloading", W::Ended, std::nullopt, false},
      {"RemovingTheFailedPackReturnsToOff", From::Failed, false,
       [](TransitionTest& t) { return invoke(t, "offline_remove_pack", {{"pack", "essential-quick"}}); }, "", "off",
       W::Ended, true, false, [](TransitionTest& t) { EXPECT_TRUE(t.status()["error"].is_null()); }},
      {"TheIdleStopEndsAnEngineOnlyMeetingsUsed", From::ReadyForMeetings, false,
       [](TransitionTest& t) {
         return happened([&] {
           { engine::MeetingUse last(t.shell_->app()); }
           // The guard's end just above starts the idle timer, so the advance must come after it.
           // Moved first, the clock would stand 300 s short of the new timer's end.
           t.clock_->advance(std::chrono::seconds(300));
         });
       },
       "", "off", W::Ended, true, false},
      {"ShutdownStopsWithoutAnEvent", From::Ready, false,
       [](TransitionTest& t) { return happened([&] { t.engine_->shutdown(); }); }, "", "off", W::Ended, false, false},
      {"ShutdownDuringTheDownloadEndsItQuietly", From::Downloading, false,
       [](TransitionTest& t) { return happened([&] { t.engine_->shutdown(); }); }, "", "off", W::Ended, std::nullopt,
       false, [](TransitionTest& t) { EXPECT_TRUE(fs::exists(t.root_ / "speech-small.partial")); }},
      {"AnotherUserUnbindsTheEngine", From::Ready, false,
       [](TransitionTest& t) { return happened([&] { t.engine_->account_changed(std::string("user-2")); }); }, "", "",
       W::Ended, false, false,
       [](TransitionTest& t) {
         // The record's phase is empty by now, yet the page is told "off" with no packs. It gets
         // no phase for being unbound.
         const json s = t.status();
         EXPECT_EQ(s["phase"], "off");
         EXPECT_TRUE(s["packs"].empty());
       }},
      {"SigningOutUnbindsTheEngine", From::Ready, false,
       [](TransitionTest& t) { return happened([&] { t.engine_->account_changed(std::nullopt); }); }, "", "", W::Ended,
       false, false,
       [](TransitionTest& t) {
         // With nobody signed in even initialize is refused. After a change to another user it
         // would bind that user instead.
         EXPECT_NE(t.call("offline_initialize").dump().find(offline::SIGN_IN_TEXT), std::string::npos);
       }},
      {"TheSameUserAgainChangesNothing", From::Ready, false,
       [](TransitionTest& t) { return happened([&] { t.engine_->account_changed(std::string("user-1")); }); }, "",
       "ready", W::Kept, false, false},
      {"InitializeBindsTheNewUser", From::Unbound, false,
       [](TransitionTest& t) { return invoke(t, "offline_initialize"); }, "", "off", W::Ended, true, false,
       [](TransitionTest& t) { EXPECT_FALSE(t.status()["packs"].empty()); }},
      {"InitializeTwiceChangesNothing", From::Off, false, [](TransitionTest& t) { return invoke(t, "offline_initialize"); },
       "", "off", W::Ended, false, false},
  };
}

// Arranges, empties the event queue, acts, waits for the phase and then compares workers, events
// and extras. The order matters, since a count is meaningful only once the phase has settled and
// earlier events are gone.
TEST_P(TransitionTest, FollowsTheRow) {
  const Transition& row = GetParam();
  arrange(row.from);
  // A fatal failure inside arrange() returns from arrange() alone. Without this line the row would
  // run against a half-arranged engine.
  if (HasFatalFailure()) return;
  if (row.guard) guard_ = std::make_unique<engine::MeetingUse>(shell_->app());
  (void)events_until_mark();
  // The events of the arranging are off the queue now, so those counted later belong to the row.
  // The value is 0 if nothing runs yet.
  const pid_t before = worker_pid();

  const json reply = row.when(*this);
  if (row.refusal.empty()) {
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
  } else {
    // The defaults are opposite in the two branches, so a reply without "ok" fails in either of
    // them.
    EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
    EXPECT_NE(reply.dump().find(row.refusal), std::string::npos) << reply.dump();
  }
  // A start is answered before its setup is done, so the phase is polled. It may take a download,
  // an unpacking and the checks to get there.
  ASSERT_TRUE(testkit::eventually([&] { return record_phase() == row.phase; }, std::chrono::seconds(30)))
      << "the phase is " << record_phase() << ": " << status().dump();

  const pid_t after = worker_pid();
  switch (row.workers) {
    case Workers::Kept:
      // Without this a row that had no worker at all would pass, as 0 equals 0.
      EXPECT_NE(before, 0);
      EXPECT_EQ(after, before);
      EXPECT_TRUE(alive(after));
      break;
    case Workers::Ended:
      EXPECT_EQ(after, 0);
      // Being gone from the record is not enough: the process has to end too, and that can lag
      // behind. With no worker before, this holds at once.
      EXPECT_TRUE(testkit::eventually([&] { return !alive(before); }));
      break;
    case Workers::Started:
      EXPECT_NE(after, before);
      EXPECT_TRUE(alive(after));
      // A replaced worker must not be left running beside the new one. Rows that began with none
      // have nothing to check.
      if (before != 0) {
        EXPECT_TRUE(testkit::eventually([&] { return !alive(before); }));
      }
      break;
  }
  // An operation still under way (an idle stop) ends before its events are counted.
  { std::lock_guard<std::mutex> settled(engine_->operation_lock()); }
  auto events = events_until_mark();
  // One event or several count the same. An unset value skips the check, because progress reports
  // may or may not fall between the two marks.
  if (row.event) {
    EXPECT_EQ(count(events, "offline-status-changed") > 0, *row.event);
  }
  if (row.notice) {  // a failed setup's notice follows its phase
    // The collected events are looked at first, since they are off the queue and drain() could not
    // find them again.
    EXPECT_TRUE(count(events, "offline-notice") > 0 || testkit::eventually([&] { return !drain("offline-notice").empty(); }));
  } else {
    EXPECT_EQ(count(events, "offline-notice"), 0u);
  }
  if (row.also) row.also(*this);
  // Released here and not earlier, so the extra checks still run with the guard held.
  guard_.reset();
}

// gtest needs these names to be unique and made of letters, digits and underscores, so a row's
// name has to be written that way too.
INSTANTIATE_TEST_SUITE_P(Lifecycle, TransitionTest, ::testing::ValuesIn(transitions()),
                         [](const ::testing::TestParamInfo<Transition>& info) { return info.param.name; });

// ---- Work in progress at exit ----------------------------------------------
// Whatever the engine is doing, the exit (and an account change) ends it
// promptly: each row stalls one stage for far longer than the bound.

constexpr auto STALL = std::chrono::seconds(120);
// A wait that sat out the 120 s stall would take eight times this bound, so a slow machine and a
// blocked exit are not easily confused.
constexpr auto PROMPTLY = std::chrono::seconds(15);

// Writing `class StallTest` inside the field's type declares the class on the spot, which is why
// no separate declaration stands before it.
struct Stall {
  std::string name;
  json script;                                    // the stand-in's
  std::function<void(class StallTest&)> arrange;  // starts the work and waits until the stage stalls
  bool meeting_wait;                              // a meeting readiness wait runs meanwhile
  bool exit;                                      // false: an account change ends it
};

class StallTest : public OfflineCommandsTest, public ::testing::WithParamInterface<Stall> {
 public:
  // The readiness wait looks at the phase every quarter second, as it does
  // in use: a phase it passes by between two looks goes unseen.
  StallTest() : OfflineCommandsTest(GOOD_ANSWER, nullptr, GetParam().script, std::chrono::milliseconds(250)) {}
  using OfflineCommandsTest::ok;
  using OfflineCommandsTest::reaches;
  using OfflineCommandsTest::root_;
  using OfflineCommandsTest::small_;
  using OfflineCommandsTest::status;

  testkit::FileServer& host() { return host_; }
  bool server_started() {
    const auto log = testkit::model_server_log(root_ / "runtime");
    return std::any_of(log.begin(), log.end(), [](const json& l) { return l["event"] == "start"; });
  }
};

std::vector<Stall> stalls() {
  const json quick = {{"pack", "essential-quick"}, {"download", true}};
  const auto start_quick = [quick](StallTest& t) { ASSERT_TRUE(t.ok("offline_start", quick)); };
  // The script takes plain milliseconds, so 120 s is passed as 120000.
  const json slow_start = {{"start_delay_ms", std::chrono::milliseconds(STALL).count()}};
  // The server starts at once and holds back its first answer, so setup stays in "checking". The
  // body is not expected to arrive.
  const json slow_answer = {
      {"completions", {{{"delay_ms", std::chrono::milliseconds(STALL).count()}, {"body", "never mind"}}}}};
  // This starts nothing. The readiness step running on its own thread has already set the engine
  // going, and all that is left is to wait for the server.
  const auto meeting_start = [](StallTest& t) {
    ASSERT_TRUE(testkit::eventually([&] { return t.server_started(); }, std::chrono::seconds(30)));
  };
  return {
      {"TheDownload",
       nlohmann::json::object(),
       [start_quick](StallTest& t) {
         const auto* speech = t.small_.catalogue->file("speech-small");
         testkit::ScriptedReply stalled;
         stalled.body = t.small_.contents.at("speech-small");
         stalled.piece_bytes = 4;
         // Each pause between two pieces of four bytes lasts the full stall, so the download
         // stands still after it has begun.
         stalled.piece_delay = STALL;
         t.host().server().enqueue("GET", speech->url.substr(t.host().url("").size()), stalled);
         start_quick(t);
         ASSERT_TRUE(testkit::eventually([&] { return fs::exists(t.root_ / "speech-small.partial"); }));
       },
       false, true},
      {"TheServersStart", slow_start,
       [start_quick](StallTest& t) {
         start_quick(t);
         ASSERT_TRUE(testkit::eventually([&] { return t.server_started(); }, std::chrono::seconds(30)));
       },
       false, true},
      {"TheChecks", slow_answer,
       [start_quick](StallTest& t) {
         start_quick(t);
         // The held answer keeps the phase in place, so polling cannot miss it.
         ASSERT_TRUE(t.reaches("checking"));
       },
       false, true},
      {"AMeetingsReadinessWait", slow_start, meeting_start, true, true},
      {"AMeetingsReadinessWaitOnAnAccountChange", slow_start, meeting_start, true, false},
  };
}

TEST_P(StallTest, EndsPromptly) {
  const Stall& row = GetParam();
  // A future from std::async waits in its destructor for its task. As a local it does so before
  // the fixture goes, so the task cannot outlive the app it points to.
  std::future<common::Status> meeting;
  std::unique_ptr<engine::MeetingUse> guard;
  if (row.meeting_wait) {
    install_polished_files();
    guard = std::make_unique<engine::MeetingUse>(shell_->app());
    // std::launch::async gives the wait a thread of its own. The default policy may put it off
    // until get(), and nothing would then be running to interrupt.
    meeting = std::async(std::launch::async, [app = &shell_->app()] { return engine::ensure_for_meetings(*app); });
  }
  row.arrange(*this);
  if (HasFatalFailure()) {
    // Asking with a zero wait avoids blocking in get() on a step that is still going. If it has
    // ended early, its outcome explains why the stage was not reached.
    if (meeting.valid() && meeting.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      const auto st = meeting.get();
      ADD_FAILURE() << "the meeting's readiness step ended: " << (st ? "ready" : st.error().message);
    }
    return;
  }

  // Measured from here, with the stage already stalled, so the time taken to get there does not
  // count.
  const auto begun = std::chrono::steady_clock::now();
  if (row.exit) {
    shell_->app().exit(0);
    ASSERT_TRUE(shell_->wait_exit(PROMPTLY)) << "the exit waited for the stalled work";
  } else {
    // This call waits for the workers to end, so a slow one shows up in the elapsed time checked
    // below.
    engine_->account_changed(std::string("user-2"));
  }
  if (meeting.valid()) {
    // The bounded wait comes first because get() has no limit and would hang the test if the step
    // went on.
    ASSERT_EQ(meeting.wait_for(PROMPTLY), std::future_status::ready) << "the meeting's wait went on";
    const auto st = meeting.get();
    ASSERT_FALSE(st);
    // An exit and an account change give the meeting the same answer: the engine could not be
    // started.
    EXPECT_EQ(st.error().message, engine::COULD_NOT_START_FOR_MEETINGS_TEXT);
  }
  // The exit and the meeting may each use up to 15 s in the waits above, 30 s together. This holds
  // the sum to 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, PROMPTLY);
  guard.reset();
}

INSTANTIATE_TEST_SUITE_P(Stalled, StallTest, ::testing::ValuesIn(stalls()),
                         [](const ::testing::TestParamInfo<Stall>& info) { return info.param.name; });

}  // namespace
