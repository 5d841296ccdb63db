// A recording's start and an import's start against the program's areas
// in-process, with the capture stood in for: the start runs off the main
// thread in the turn of recording and import starts, waits for the capture's
// report on the App's clock, and only one of two racing starts wins.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "recorder/recorder_state.h"
#include "recorder/recording.h"
#include "recorder/screen_hints.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/eventually.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The App signs in as this user and owner_dir() asks for this user's folder, so the folders a test
// counts are those of the signed-in user.
constexpr const char* USER = "user-r";

// Whether a stopped stand-in capture may end: the test holds its end back to
// look at the finishing recording.
struct EndGate {
  // Held while open changes, so a join() that has just tested its condition and is about to sleep
  // can't miss the change.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Opening is one-way and may be repeated: a test can open the gate itself and the destructor of
  // RecorderApp opens it again.
  void let_end() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    // Notified after the lock is given up, so a woken join() doesn't run straight into a mutex
    // that is still held.
    cv.notify_all();
  }
};

// A capture that reports after `after` on the App's clock (never, without
// one), and ends once stopped: at once when it never reported, otherwise
// when also let through its gate.
class StandInCapture final : public recorder::Capture {
 public:
  // Without a delay nothing is put on the clock, so started() can end only by its limit. The stop
  // flag and the gate are shared with the caller, who works them from outside.
  StandInCapture(testkit::ManualClock& clock, std::optional<std::chrono::milliseconds> after,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<EndGate> gate)
      : stop_(std::move(stop)), gate_(std::move(gate)) {
    if (after) {
      // The callback holds its own share of the report and not the capture, because the clock may
      // still run it after the capture has been destroyed.
      auto report = report_;
      clock.after(*after, [report] {
        {
          std::lock_guard lock(report->mu);
          report->arrived = true;
        }
        report->cv.notify_all();
      });
    }
  }
  // Gives false once the report has arrived and nullopt when the limit passes first. The loop
  // looks at the report before the limit, so when one move of the clock makes both due and the
  // report is in by the time the loop looks, the report wins.
  std::optional<common::Result<bool>> started(const platform::TimeLimit& limit) override {
    std::unique_lock lock(report_->mu);
    while (!report_->arrived) {
      if (limit.passed()) return std::nullopt;
      // A wake-up decides nothing by itself: the loop tests the report and the limit again, so an
      // early or spurious one only costs another round.
      report_->cv.wait_until(lock, limit.wake_by());
    }
    return common::Result<bool>(false);  // the microphone only
  }
  // Takes down whether a report has arrived before it waits, and gives up the report's lock before
  // taking the gate's, so the two are not held together.
  void join() override {
    bool reported = false;
    {
      std::lock_guard lock(report_->mu);
      reported = report_->arrived;
    }
    std::unique_lock lock(gate_->mu);
    // The stop flag is needed in both cases. The gate counts only for a capture that had reported,
    // so one that never did ends as soon as it is stopped, with the gate still shut.
    gate_->cv.wait(lock, [&] { return stop_->load() && (gate_->open || !reported); });
  }
  void wake() override { gate_->cv.notify_all(); }

 private:
  struct Report {
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false;
  };
  std::shared_ptr<Report> report_ = std::make_shared<Report>();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<EndGate> gate_;
};

class RecorderApp : public testkit::MeetingPageShell {
 public:
  explicit RecorderApp(std::optional<std::chrono::milliseconds> report_after) {
    // desktop() is handed to the assembly further down, so the simulated desktop has to be in
    // place by then.
    use_desktop(testkit::sim_desktop(clock_));
    host::Builder builder;
    auto states = [this, report_after](host::Builder& b) {
      b.manage(std::make_shared<recorder::RecorderState>([this, report_after](host::App&, recorder::CaptureRequest r) {
        // Counts the captures made, not the commands received: a start refused earlier leaves it
        // alone.
        starts_.fetch_add(1);
        return std::make_unique<StandInCapture>(*clock_, report_after, r.stop, gate_);
      }));
    };
    // Start-up runs: the recorder tells the import whether a meeting is being recorded.
    shell::assemble(builder, {.desktop = desktop(), .states = states});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    sign_in(USER);
  }
  ~RecorderApp() {
    // Comes before the App is stopped, since a stopped capture that had reported would stay
    // blocked in join() behind a shut gate.
    gate_->let_end();
    close_main_page();
    stop();
  }
  // Passing nullopt leaves nobody signed in, which the refusal cases use.
  void sign_in(std::optional<std::string> user) {
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::move(user));
  }
  std::filesystem::path owner_dir() { return *app().state<meetings::MeetingStore>()->owner_dir(USER); }
  std::filesystem::path folder(const std::string& id) override { return owner_dir() / id; }
  std::vector<std::string> meeting_folders() {
    std::vector<std::string> ids;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. The order
    // of entries is unspecified, which doesn't matter while the tests expect no folder or one.
    for (const auto& e : fs::directory_iterator(owner_dir(), ec)) ids.push_back(e.path().filename().string());
    return ids;
  }

  const std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  const std::shared_ptr<EndGate> gate_ = std::make_shared<EndGate>();
  // Atomic because captures are made off the main thread while the test polls the count.
  std::atomic<int> starts_{0};
};

const json CLOUD_MIC = {{"systemAudio", false}, {"mode", "cloud"}};

// The report is due at 9.5 s, just inside the ten seconds a start waits, so the first start stays
// pending until the test moves the clock.
TEST(RecordingStartTest, TheStartWaitsOffTheMainThreadAndTheSecondOfTwoRacingStartsIsRefused) {
  RecorderApp app(9500ms);
  auto& page = app.page_client();
  const auto first = page.send_invoke("meeting_record_start", CLOUD_MIC);
  ASSERT_TRUE(testkit::eventually([&] { return app.starts_.load() == 1; }));

  // The start waits for the capture's report; every other command is answered meanwhile, and a
  // listing leaves the new meeting alone.
  EXPECT_EQ(app.ok("meeting_recorder_active"), nullptr);
  const json rows = app.ok("meetings_list");
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["status"], "transcribing");
  // Both are sent without waiting for their replies: they take their turn behind the first start,
  // which can't finish while the clock stands still.
  const auto second = page.send_invoke("meeting_record_start", CLOUD_MIC);
  const auto import = page.send_invoke("import_audio_start", {{"path", "/tmp/talk.m4a"}, {"mode", "cloud"}});

  // One jump past both the report at 9.5 s and the limit at 10 s; the start must still count as
  // successful.
  app.clock_->advance(10s);
  auto won = page.wait_reply(first, 20s);
  ASSERT_TRUE(won);
  ASSERT_EQ((*won)["ok"], true) << *won;
  const std::string id = (*won)["data"]["meetingId"];
  EXPECT_EQ((*won)["data"]["notice"], nullptr);
  auto lost = page.wait_reply(second, 20s);
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["error"], "A meeting is already recording.");
  auto refused = page.wait_reply(import, 20s);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "Stop the meeting you're recording first.");

  // The losing start got as far as neither a capture nor a folder, so the winner's id is the only
  // one on disk.
  EXPECT_EQ(app.starts_.load(), 1);
  EXPECT_EQ(app.meeting_folders(), std::vector<std::string>{id});
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "recording");
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s1", std::nullopt}}));
  EXPECT_EQ(app.ok("meeting_recorder_active"), (json{{"meetingId", id}, {"paused", false}, {"systemAudio", false}}));

  // Stopped, it is finishing: no longer live, still busy, until its capture
  // has ended; then the meeting is ready and the recording lets go.
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  EXPECT_EQ(app.ok("meeting_recorder_active"), nullptr);
  auto store = app.app().state<meetings::MeetingStore>();
  EXPECT_TRUE(recorder::is_active(app.app()));
  EXPECT_FALSE(recorder::is_recording(app.app()));
  EXPECT_TRUE(store->busy(id));
  // A finishing recording refuses a new start with its own message, different from the one a live
  // recording gave above.
  EXPECT_EQ(app.error("meeting_record_start", CLOUD_MIC),
            "The last meeting is still being transcribed. You can start a new one when it's ready.");
  app.gate_->let_end();
  // The recording lets go last: once it is no longer active, the busy mark and the status are read
  // straight away, without polling.
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }));
  EXPECT_FALSE(store->busy(id));
  EXPECT_EQ(app.record(id)->status, "ready");
}

TEST(RecordingStartTest, WithNameReadingSwitchedOnTheRecordingIsWatchedUntilItStops) {
  RecorderApp app(1s);
  auto hints = app.app().state<recorder::ScreenHints>();
  ASSERT_TRUE(hints);
  EXPECT_EQ(app.ok("meeting_screen_hints_set", {{"enabled", true}}), nullptr);
  EXPECT_FALSE(hints->watching()) << "no recording to serve yet";
  auto& page = app.page_client();
  const auto start = page.send_invoke("meeting_record_start", CLOUD_MIC);
  ASSERT_TRUE(testkit::eventually([&] { return app.starts_.load() == 1; }));
  app.clock_->advance(1s);
  auto reply = page.wait_reply(start, 20s);
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["ok"], true) << *reply;
  EXPECT_TRUE(hints->watching()) << "the started recording is handed to the watcher";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  EXPECT_FALSE(hints->watching()) << "stopping the recording stops the watcher";
  recorder::release(app.app());
}

// With no report ever due, the start's own limit is the only thing that can end it.
TEST(RecordingStartTest, ACaptureThatNeverReportsEndsTheStartAfterTenSecondsAndTheMeetingGoes) {
  RecorderApp app(std::nullopt);
  auto& page = app.page_client();
  // Subscribed before the start is sent, or the event for the meeting's creation could be missed.
  page.listen("meeting-updated");
  const auto start = page.send_invoke("meeting_record_start", CLOUD_MIC);
  ASSERT_TRUE(testkit::eventually([&] { return app.starts_.load() == 1; }));
  app.clock_->advance(9s);
  // The clock stands at 9 s during this wait, so a reply here would mean a limit shorter than ten
  // seconds.
  EXPECT_FALSE(page.wait_reply(start, 200ms)) << "answered before its ten seconds";
  // Brings the clock to exactly 10 s, so reaching the limit already counts as passing it.
  app.clock_->advance(1s);
  auto reply = page.wait_reply(start, 20s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "The microphone didn't start. Check Settings › Microphone and try again.");
  EXPECT_TRUE(app.meeting_folders().empty());
  // Born and gone: both announced, the same id.
  std::vector<std::string> ids;
  // ids keeps what earlier polls collected, so the two events may arrive in different rounds.
  ASSERT_TRUE(testkit::eventually([&] {
    while (auto e = page.next_event(50ms)) ids.push_back((*e)["payload"]["id"]);
    return ids.size() >= 2;
  }));
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_FALSE(app.app().state<meetings::MeetingStore>()->busy(ids[0]));
  EXPECT_FALSE(recorder::is_active(app.app()));
}

TEST(RecordingStartTest, StartsRefuseInTheirOrderBeforeAnythingIsMade) {
  RecorderApp app(1s);
  struct Case {
    const char* command;
    json args;
    bool signed_in;
    const char* error;
  };
  // Rows that break two rules at once show the order of the checks: signed out with mode "hybrid",
  // an import is refused for the mode, but signed out with "cloud" it is refused for the sign-in.
  // "Cloud" with a capital is not accepted as "cloud".
  const Case cases[] = {
      {"meeting_record_start", CLOUD_MIC, false, "Sign in to use Meetings."},
      {"meeting_record_start", {{"systemAudio", false}, {"mode", "Cloud"}}, true, "Choose how to transcribe this meeting."},
      {"meeting_record_start", {{"systemAudio", false}, {"mode", "local"}}, true, "zoviririz-off"},
      {"import_audio_start", {{"path", "/tmp/a.mp3"}, {"mode", "hybrid"}}, false, "zoviririz-off"},
      {"import_audio_start", {{"path", "/tmp/a.mp3"}, {"mode", "cloud"}}, false, "Sign in to import a recording."},
      {"import_audio_start", {{"path", "/tmp/a.mp3"}, {"mode", "auto"}}, true, "Choose how to transcribe this meeting."},
      {"import_audio_start", {{"path", "/nonexistent/a.mp3"}, {"mode", "cloud"}}, true,
       "Sorvane can't read that file. Try an m4a, mp3, wav, or mp4 recording."},
      {"import_link_start", {{"url", "ftp://example.com/v"}, {"mode", "cloud"}}, true,
       "Paste a link that starts with http:// or https://."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    // Set anew for each row, so no row depends on the sign-in state the one before it left.
    app.sign_in(c.signed_in ? std::optional<std::string>(USER) : std::nullopt);
    EXPECT_EQ(app.error(c.command, c.args), c.error);
  }
  EXPECT_EQ(app.starts_.load(), 0);
  app.sign_in(USER);
  EXPECT_TRUE(app.meeting_folders().empty());
  // Cancelling an import that doesn't exist is answered as a success with null, not as an error.
  EXPECT_EQ(app.ok("import_audio_cancel", {{"meetingId", "nothing"}}), nullptr);
}

TEST(RecordingStartTest, TheTitleNamesWhatIsRecordedAndTheLocalTime) {
  auto at = [](int month, int day, int hour, int minute) {
    std::tm t{};
    // Months in std::tm count from 0, so 2 is March and 11 is December.
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
  };
  EXPECT_EQ(recorder::title_at(true, at(2, 5, 15, 7)), "Meeting, Mar 5 at 3:07 PM");
  // Hour 0 is written as 12 AM and hour 12 as 12 PM, while 15 becomes 3 PM. Minutes keep two
  // digits, so 5 gives 12:05.
  EXPECT_EQ(recorder::title_at(false, at(11, 31, 0, 5)), "Computer audio, Dec 31 at 12:05 AM");
  EXPECT_EQ(recorder::title_at(true, at(6, 14, 12, 0)), "Meeting, Jul 14 at 12:00 PM");
}

}  // namespace
