// Name hints for the recording under way, as the program runs them: the switch's command
// starts and stops the watcher of a recording (a stand-in recording here, with its own id,
// time and sightings list), the "meeting-hints" events, the application the Meetings page
// is offered, and a desktop that shows the program no other window.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "recorder/meeting_hints/frames.h"
#include "recorder/screen_hints.h"
#include "recorder/speakers.h"
#include "recorder/screen_hints_testing.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The fixture stores its picture under this id, so a test's Zoom window must be listed with the
// same id for the watcher to capture that picture.
constexpr uint32_t ZOOM_ID = 7;

platform::DesktopWindow window(uint32_t id, std::string cls, std::string title) {
  platform::DesktopWindow w;
  w.id = id;
  w.window_class = std::move(cls);
  w.title = std::move(title);
  w.bounds = {0, 0, 1280, 720};
  w.on_screen = true;
  w.normal_layer = true;
  return w;
}

class ScreenHintsTest : public testing::Test {
 protected:
  explicit ScreenHintsTest(json settings = json::object()) {
    shelltest::HarnessOptions options;
    options.settings = std::move(settings);
    options.desktop = testkit::sim_desktop(clock);
    shell = std::make_unique<shelltest::ShellHarness>(std::move(options));
    // The listener holds a share of the list and not the fixture, and locks it because events may
    // be delivered on another thread than the one reading them.
    shell->app().listen(recorder::HINTS_EVENT, [events = events](const json& payload) {
      std::lock_guard lock(events->mu);
      events->list.push_back(payload);
    });
    main = shell->page("main");
    // The picture holds one outlined box and no drawn text. The name comes from the simulated text
    // recognition, which is given one fixed line, so a reading yields "Ana Ruiz".
    auto frame = hintstest::blank(1280, 720);
    hintstest::outline(frame, 40, 40, 560, 300, 4);
    sim().window_capture().set_frame(ZOOM_ID, std::move(frame));
    sim().text_recognition().set_lines({{"Ana Ruiz", 40, 2, 90, 12}});
  }
  // The watcher uses the App, so it is stopped first; then the page client goes, and the shell it
  // talks to goes last.
  ~ScreenHintsTest() override {
    hints().recording_stopped();
    main.reset();
    shell.reset();
  }

  platform::sim::SimDesktop& sim() { return shell->sim(); }
  recorder::ScreenHints& hints() { return *shell->app().state<recorder::ScreenHints>(); }

  // A recording as the recorder hands it over: its id, its time (here the clock's seconds since
  // it started), and its list of sightings.
  void record(bool microphone = true) {
    // The time function carries its own share of the counter, which is atomic because the watcher
    // may read it while the test moves it on.
    hints().recording_started(shell->app(), {.meeting_id = "meeting-1",
                                             .recording_time = [t = recorded] { return t->load(); },
                                             .sightings = sightings,
                                             .microphone = microphone});
  }

  json switch_to(bool enabled) {
    auto reply = main->invoke("meeting_screen_hints_set", {{"enabled", enabled}}, 5s);
    // ASSERT can't be used in a function that returns a value, so a missing reply is recorded as a
    // failure and null is returned.
    EXPECT_TRUE(reply && (*reply)["ok"].get<bool>()) << (reply ? reply->dump() : "no reply");
    return reply ? (*reply)["data"] : json();
  }
  json visible_app() {
    auto reply = main->invoke("meeting_screen_hints_app", json::object(), 5s);
    EXPECT_TRUE(reply && (*reply)["ok"].get<bool>());
    // Null is a real answer here, meaning no application shows, so a missing reply gives a string
    // that no test expects.
    return reply ? (*reply)["data"] : json("no reply");
  }

  std::vector<json> events_seen() {
    std::lock_guard lock(events->mu);
    return events->list;
  }
  // Waits in real time until the watcher is waiting on the manual clock. Without it, a test could
  // advance the clock or read the results while the watcher is still working.
  void settle() {
    ASSERT_TRUE(testkit::eventually([&] { return recorder::ScreenHintsTesting::waiting(hints()); }, 10s));
  }
  // Moves in steps of 500ms and lets the watcher come to rest before each, so that it can act at
  // every step; a single large jump would give it one wake-up. A total that is no multiple of
  // 500ms is rounded up.
  void run_for(std::chrono::milliseconds total) {
    for (auto done = 0ms; done < total; done += 500ms) {
      settle();
      *recorded = *recorded + 0.5;
      // The recording's time has already gone up by half a second, so a watcher woken by this step
      // stamps its sightings with the new time.
      clock->advance(500ms);
    }
    settle();
  }

  struct Events {
    std::mutex mu;
    std::vector<json> list;
  };
  std::shared_ptr<testkit::ManualClock> clock = std::make_shared<testkit::ManualClock>();
  std::unique_ptr<shelltest::ShellHarness> shell;
  std::unique_ptr<testkit::PageClient> main;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<std::atomic<double>> recorded = std::make_shared<std::atomic<double>>(0);
  std::shared_ptr<recorder::Sightings> sightings = std::make_shared<recorder::Sightings>();
};

const json LOOKING = {{"app", nullptr}, {"meetingId", "meeting-1"}, {"state", "looking"}};
const json LEARNING_ZOOM = {{"app", "Zoom"}, {"meetingId", "meeting-1"}, {"state", "learning"}};

TEST_F(ScreenHintsTest, TheSwitchStartsOneWatcherForTheRecordingAndStopsIt) {
  record();
  EXPECT_FALSE(hints().watching()) << "off unless the user turned it on";
  EXPECT_TRUE(events_seen().empty());

  EXPECT_EQ(switch_to(true), nullptr);
  EXPECT_TRUE(hints().watching());
  settle();
  // No window is listed yet, so the watcher can only report that it is looking.
  EXPECT_EQ(events_seen(), std::vector<json>{LOOKING});
  switch_to(true);
  settle();
  EXPECT_EQ(events_seen(), std::vector<json>{LOOKING}) << "a second switch-on starts no second watcher";

  sim().window_list().set_windows({window(ZOOM_ID, "zoom", "Zoom Meeting")});
  // Twelve steps take the recording's time from 0 to 6.0, the time the first sighting below
  // carries. The window appears only after the watcher has looked in vain; where it is there from
  // the start, 2 s are enough.
  run_for(6s);
  EXPECT_EQ(events_seen(), (std::vector<json>{LOOKING, LEARNING_ZOOM}));
  EXPECT_EQ(visible_app(), "Zoom");
  const auto seen = recorder::sightings_of(*sightings);
  ASSERT_FALSE(seen.empty()) << "names reach the recording's list";
  EXPECT_EQ(seen.front(), (meeting_hints::Sighting{"Ana Ruiz", 6.0, false}));
  // The speaker rules read the same list: a paragraph the computer's audio carries around then is Ana's.
  const recorder::SpeakerEvidence evidence(std::make_shared<recorder::Levels>(), sightings);
  // The list of levels is empty, so only the sighting at 6.0, which lies between 5.0 and 7.0, can
  // decide the owner.
  EXPECT_EQ(evidence.owner_of(5.0, 7.0).name, "Ana Ruiz");

  switch_to(false);
  EXPECT_FALSE(hints().watching()) << "joined before the command answered";
  // What the watcher opened for capturing and reading must be closed again by the time the
  // switch-off is answered.
  EXPECT_EQ(sim().window_capture().open_capturers(), 0u);
  EXPECT_EQ(sim().text_recognition().open_readers(), 0u);
  // Read from the file itself, which shows that the switch-off was stored and not just applied to
  // the running watcher.
  const auto stored = json::parse(testkit::read_file(shell->data_dir() / "settings.json"));
  EXPECT_EQ(stored["meetingScreenHints"], false);
}

TEST_F(ScreenHintsTest, TheMeetingsPageIsOfferedTheApplicationWhoseWindowShows) {
  EXPECT_EQ(visible_app(), nullptr);
  // The window's class is the browser's; the answer is the meeting service, which shows in the
  // title.
  sim().window_list().set_windows({window(3, "Google-chrome", "Meet - abc-defg-hij - Google Chrome")});
  EXPECT_EQ(visible_app(), "Google Meet");
  sim().window_list().set_unsupported("no windows here");
  // A desktop that can't list windows gives the same null as one with no meeting window, and the
  // command still succeeds.
  EXPECT_EQ(visible_app(), nullptr);
}

TEST_F(ScreenHintsTest, WithoutARecordingTheSwitchIsOnlyStored) {
  switch_to(true);
  EXPECT_FALSE(hints().watching());
  EXPECT_TRUE(events_seen().empty());
  EXPECT_TRUE(recorder::ScreenHints::enabled_in_settings());
}

class ScreenHintsOnTest : public ScreenHintsTest {
 protected:
  // The setting is there before the shell is built, so the first recording already finds the
  // switch on.
  ScreenHintsOnTest() : ScreenHintsTest({{"meetingScreenHints", true}}) {}
};

TEST_F(ScreenHintsOnTest, ARecordingWithTheMicrophoneStartsWatchingAndItsEndStopsIt) {
  // Listed before the recording starts, so the first event is already "learning" and no "looking"
  // comes before it.
  sim().window_list().set_windows({window(ZOOM_ID, "zoom", "Zoom Meeting")});
  record();
  ASSERT_TRUE(hints().watching());
  run_for(2s);
  EXPECT_EQ(events_seen(), std::vector<json>{LEARNING_ZOOM});
  EXPECT_FALSE(recorder::sightings_of(*sightings).empty());
  hints().recording_stopped();
  EXPECT_FALSE(hints().watching());
  // Counted after the stop; a watcher that had survived it would be woken by the ten seconds that
  // follow and add to the list.
  const size_t now_seen = recorder::sightings_of(*sightings).size();
  clock->advance(10s);
  EXPECT_EQ(recorder::sightings_of(*sightings).size(), now_seen) << "nothing after the recording's end";
  switch_to(true);
  EXPECT_FALSE(hints().watching()) << "no recording to serve";
}

TEST_F(ScreenHintsOnTest, ARecordingWithoutTheMicrophoneWaitsForTheSwitch) {
  // The stored switch starts the watcher by itself only when the microphone is recorded. Switching
  // on again during the recording starts it, even though the stored value was already true.
  record(/*microphone=*/false);
  EXPECT_FALSE(hints().watching());
  switch_to(true);
  EXPECT_TRUE(hints().watching());
}

TEST_F(ScreenHintsOnTest, ADesktopThatHidesOtherWindowsSaysSoAndStartsNothing) {
  sim().window_list().set_unsupported("this Wayland desktop lets no program list or capture other applications' windows");
  // In place before the recording starts, because the log line is written while it is being handed
  // over.
  testkit::CapturedStderr err;
  record();
  EXPECT_FALSE(hints().watching());
  // Read without settling: no watcher runs, and the event has been sent by the time the hand-over
  // returns.
  EXPECT_EQ(events_seen(), (std::vector<json>{{{"app", nullptr}, {"meetingId", "meeting-1"}, {"state", "unsupported"}}}));
  EXPECT_NE(err.text().find("[ScreenHints] Names can't be read off meeting windows here: this Wayland desktop"),
            std::string::npos);
}

}  // namespace
