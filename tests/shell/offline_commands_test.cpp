// Switching the on-device engine on and off over the bridge, with a loopback
// download host and the model-server stand-in: a start runs its setup to
// "ready" in events, a repeat keeps the workers, "Start instantly" keeps them
// in standby, a stop ends them or the download in progress, a failed setup
// says why, and removals delete only what they should.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "dictation/dictation_state.h"
#include "offline/catalogue.h"
#include "offline/engine.h"
#include "offline/lifecycle.h"
#include "offline/meeting_use.h"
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
  explicit OfflineCommandsTest(std::string answer = GOOD_ANSWER, std::shared_ptr<testkit::ManualClock> clock = nullptr) {
    const std::string base = host_.url("");
    testkit::SmallCatalogueOptions o{.base_url = base};
    o.contents[offline::build_runtime_id()] =
        testkit::model_server_archive({{"completions", {testkit::completion(answer)}}});
    small_ = testkit::small_catalogue(o);
    for (const auto& entry : small_.catalogue->manifest()) {
      host_.put(entry.url.substr(base.size()), small_.contents.at(entry.id));
    }
    offline::EngineOptions options;
    options.catalogue = small_.catalogue;
    options.launch.executable = testkit::sorvane_binary();
    options.ready.first_pause = std::chrono::milliseconds(1);
    options.ready.pause = std::chrono::milliseconds(5);
    options.ready.attempts = 2000;
    options.download.ca_file = ca_.ca_file().string();
    options.meetings.poll = std::chrono::milliseconds(5);
    shelltest::HarnessOptions h;
    h.areas.engine = options;
    if (clock) h.desktop = platform::sim::make_desktop(clock);
    shell_ = std::make_unique<shelltest::ShellHarness>(std::move(h));
    engine_ = shell_->app().state<offline::EngineState>();
    engine_->account_changed(std::string("user-1"));
    page_ = shell_->page("main");
    page_->listen("offline-status-changed");
    page_->listen("offline-notice");
    EXPECT_TRUE(ok("offline_initialize"));
    root_ = *offline::engine_root();
  }
  ~OfflineCommandsTest() override {
    page_.reset();
    shell_.reset();
  }

  json call(const std::string& cmd, const json& args = json::object()) {
    auto reply = page_->invoke(cmd, args, std::chrono::seconds(20));
    return reply ? *reply : json{{"ok", false}, {"error", "no reply"}};
  }
  bool ok(const std::string& cmd, const json& args = json::object()) {
    const json r = call(cmd, args);
    EXPECT_TRUE(r.value("ok", false)) << cmd << ": " << r.dump();
    return r.value("ok", false);
  }
  json status() { return call("offline_status")["data"]; }
  bool reaches(const std::string& phase) {
    return testkit::eventually([&] { return status()["phase"] == phase; }, std::chrono::seconds(30));
  }
  pid_t worker_pid() {
    return engine_->with_state([](const offline::State& s) { return s.workers.empty() ? 0 : s.workers[0]->model_pid(); });
  }
  static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }
  // Every event so far, by name.
  std::vector<json> drain(const std::string& name) {
    std::vector<json> out;
    while (auto e = page_->next_event(std::chrono::milliseconds(50))) {
      if ((*e)["event"] == name) out.push_back((*e)["payload"]);
    }
    return out;
  }

  testkit::TlsTestCa ca_;
  testkit::FileServer host_{ca_};
  testkit::SmallCatalogue small_;
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::shared_ptr<offline::EngineState> engine_;
  std::unique_ptr<testkit::PageClient> page_;
  fs::path root_;
};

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
  const auto* speech = small_.catalogue->file("speech-small");
  testkit::ScriptedReply slow;
  slow.body = small_.contents.at("speech-small");
  slow.piece_bytes = 4;
  slow.piece_delay = std::chrono::milliseconds(500);  // about 3 s for the whole file
  host_.server().enqueue("GET", speech->url.substr(host_.url("").size()), slow);

  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  const fs::path partial = root_ / "speech-small.partial";
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(partial); }));  // the download began
  ASSERT_TRUE(ok("offline_stop"));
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
  testkit::put_pack(root_, small_, "essential-quick");
  testkit::put_pack(root_, small_, "enhanced-polished");
  ASSERT_TRUE(ok("offline_remove_pack", {{"pack", "enhanced-polished"}}));
  EXPECT_FALSE(fs::exists(root_ / "text-qwen4-q5"));
  for (const char* kept : {"speech-small", "projector-small", "speed-sample"}) {
    EXPECT_TRUE(fs::exists(root_ / kept)) << kept;  // Quick still needs them
  }
  ASSERT_TRUE(ok("offline_remove"));
  EXPECT_FALSE(fs::exists(root_));
  const json s = status();
  EXPECT_EQ(s["diskBytes"], 0);
  EXPECT_EQ(s["downloadedBytes"], 0);
  EXPECT_TRUE(s["installed"].is_null());
}

TEST_F(OfflineCommandsTest, StartsThatCannotBeginSayWhy) {
  const std::vector<std::pair<json, std::string>> rows = {
      {{{"pack", "essential-quick"}, {"download", false}}, "Download this quality option first."},
      {{{"pack", "no-such-pack"}, {"download", true}}, "Unknown Zoviririz pipeline."},
  };
  for (const auto& [args, text] : rows) {
    const json r = call("offline_start", args);
    EXPECT_FALSE(r.value("ok", true)) << args.dump();
    EXPECT_NE(r.dump().find(text), std::string::npos) << r.dump();
  }
  EXPECT_EQ(status()["phase"], "off");
}

TEST_F(OfflineCommandsTest, AnAccountChangeEndsTheWorkersAndForgetsTheEngine) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("ready"));
  const pid_t pid = worker_pid();
  EXPECT_TRUE(engine_->account_changed(std::string("user-2")));
  EXPECT_FALSE(alive(pid));  // the change waits for the worker's end
  const json s = status();
  EXPECT_EQ(s["phase"], "off");
  EXPECT_TRUE(s["packs"].empty());
  EXPECT_TRUE(s["pack"].is_null());
}

TEST_F(OfflineCommandsTest, MeetingsRefuseAPackThatWritesNoText) {
  ASSERT_TRUE(ok("offline_start", {{"pack", "essential-quick"}, {"download", true}}));
  ASSERT_TRUE(reaches("ready"));
  offline::MeetingUse guard(shell_->app());
  auto st = offline::ensure_for_meetings(shell_->app());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, offline::NO_SUMMARY_PACK_TEXT);
  EXPECT_EQ(status()["pack"], "essential-quick");  // never switched to another pack
}

TEST_F(OfflineCommandsTest, ModesWaitForADictationAndAnEngineStopDropsOnlyOneRecordedOnTheDevice) {
  auto& session = dictation::state(shell_->app()).session;
  ASSERT_TRUE(session.start({.on_device = false, .now_ms = 1}).started);  // a cloud dictation captures
  const json refused = call("offline_start", {{"pack", "essential-quick"}, {"download", true}});
  EXPECT_NE(refused.dump().find(offline::FINISH_DICTATING_TEXT), std::string::npos) << refused.dump();

  // Released and on its way to the paste: a stop leaves its outcome alone.
  ASSERT_TRUE(session.release(std::nullopt, 2));
  const uint64_t cloud_epoch = session.reset_epoch();
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(session.reset_epoch(), cloud_epoch);

  // One recorded on the device ends with the stop, its outcome dropped.
  ASSERT_TRUE(session.start({.on_device = true, .now_ms = 3}).started);
  const uint64_t device_epoch = session.reset_epoch();
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_GT(session.reset_epoch(), device_epoch);
  EXPECT_FALSE(session.is_recording_active());
}

class MeetingUseTest : public OfflineCommandsTest {
 protected:
  MeetingUseTest() : OfflineCommandsTest(GOOD_ANSWER, clock_holder_ = std::make_shared<testkit::ManualClock>()) {}
  static inline std::shared_ptr<testkit::ManualClock> clock_holder_;
  std::shared_ptr<testkit::ManualClock> clock_ = clock_holder_;

  // Polished set up for dictation, then switched off: installed, "off".
  void install_polished() {
    ASSERT_TRUE(ok("offline_start", {{"pack", "enhanced-polished"}, {"download", true}}));
    ASSERT_TRUE(reaches("ready"));
    ASSERT_TRUE(ok("offline_stop"));
    ASSERT_EQ(status()["phase"], "off");
  }
  bool stays_ready() {
    return !testkit::eventually([&] { return status()["phase"] != "ready"; }, std::chrono::milliseconds(200));
  }
};

TEST_F(MeetingUseTest, MeetingWorkStartsTheInstalledPackKeepsItThroughAStopAndTheIdleStopEndsIt) {
  install_polished();
  auto guard = std::make_unique<offline::MeetingUse>(shell_->app());
  ASSERT_TRUE(offline::ensure_for_meetings(shell_->app()));
  json s = status();
  EXPECT_EQ(s["phase"], "ready");
  EXPECT_EQ(s["dictation"], false);
  const pid_t pid = worker_pid();

  // Switched on and off for dictation while the guard lives: it keeps running.
  ASSERT_TRUE(ok("offline_start", {{"pack", "enhanced-polished"}, {"download", false}}));
  ASSERT_TRUE(ok("offline_stop"));
  EXPECT_EQ(status()["phase"], "ready");
  EXPECT_EQ(worker_pid(), pid);

  guard.reset();  // the last guard: the idle stop is due in 300 s
  clock_->advance(std::chrono::seconds(299));
  EXPECT_TRUE(stays_ready());
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(reaches("off"));
  EXPECT_TRUE(testkit::eventually([&] { return !alive(pid); }));
}

TEST_F(MeetingUseTest, TheFirstIdleTimerStopsEvenWhenAGuardCameAndWentMeanwhile) {
  install_polished();
  auto first = std::make_unique<offline::MeetingUse>(shell_->app());
  ASSERT_TRUE(offline::ensure_for_meetings(shell_->app()));
  first.reset();  // t = 0: a stop due at 300 s
  clock_->advance(std::chrono::seconds(100));
  auto second = std::make_unique<offline::MeetingUse>(shell_->app());
  clock_->advance(std::chrono::seconds(100));
  second.reset();  // t = 200: another due at 500 s
  clock_->advance(std::chrono::seconds(99));
  EXPECT_TRUE(stays_ready());
  clock_->advance(std::chrono::seconds(1));  // t = 300
  EXPECT_TRUE(reaches("off"));
}

TEST_F(MeetingUseTest, AGuardHeldWhenTheTimerEndsKeepsTheEngine) {
  install_polished();
  auto first = std::make_unique<offline::MeetingUse>(shell_->app());
  ASSERT_TRUE(offline::ensure_for_meetings(shell_->app()));
  first.reset();
  clock_->advance(std::chrono::seconds(100));
  offline::MeetingUse held(shell_->app());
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

}  // namespace
