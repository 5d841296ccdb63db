// The screen-name watcher on the simulated desktop, stepped on a manual clock: a scripted
// window list, frames with outlined tiles, and a recogniser that names each tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/meeting_hints/frames.h"
#include "recorder/meeting_hints/watcher.h"
#include "recorder/meeting_hints/watcher_testing.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using meeting_hints::HintsState;
using meeting_hints::HintsStatus;
using meeting_hints::MeetingApp;
using meeting_hints::Sighting;

// Runs the whole watcher against a simulated desktop and checks what comes out through its
// callbacks: states, sightings and log lines. A test scripts the windows, frames and names, calls
// start(), then moves time with run_for(), which waits for the watcher to be idle around each
// step. The watcher works on its own thread, so the recorded results and the tile names are each
// guarded by a mutex. The times in the tests follow from a search every 5 s, a tick every second
// while learning, and readings that are kept for 30 s.
constexpr uint32_t ZOOM_ID = 7;

// The bounds have the same 1280 × 720 size as the pictures tiles() draws, and the first test
// expects the capture to be opened at that size.
platform::DesktopWindow zoom_window(uint32_t id = ZOOM_ID) {
  platform::DesktopWindow w;
  w.id = id;
  w.pid = 4242;
  w.window_class = "zoom";
  w.instance = "zoom";
  w.title = "Zoom Meeting";
  w.bounds = {0, 0, 1280, 720};
  w.on_screen = true;
  w.normal_layer = true;
  return w;
}

// Up to three tiles, each outlined in bright green when highlighted and filled with its own dull colour.
meeting_hints::Frame tiles(std::vector<int> highlighted) {
  const size_t places[3][2] = {{40, 40}, {680, 40}, {40, 380}};
  auto f = hintstest::blank(1280, 720);
  // All three tiles are filled, highlighted or not. The fill colour is what lets the scripted
  // recogniser tell which tile a strip was cut from.
  for (int i = 0; i < 3; ++i) hintstest::fill(f, places[i][0], places[i][1], 560, 300, hintstest::tile_colour(i));
  for (int i : highlighted) hintstest::outline(f, places[i][0], places[i][1], 560, 300, 4);
  return f;
}

// Holds the simulated desktop, the clock and the watcher for one test. Set the windows, frames and
// errors before start() if the first search is to meet them, since start() returns after that
// search is done.
class WatcherTest : public testing::Test {
 protected:
  // Held through a shared pointer that the callbacks copy, so the results can still be read after
  // the watcher is gone.
  struct Seen {
    std::mutex mu;
    std::vector<HintsStatus> statuses;
    std::vector<Sighting> sightings;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> logs;
  };

  WatcherTest() {
    // The recogniser reads the tile a strip belongs to from its colour.
    sim.text_recognition().set_reader([this](const platform::Frame& strip) -> std::vector<platform::TextLine> {
      // Strips are read on the watcher's thread while a test may be renaming a tile through
      // name_tile().
      std::lock_guard lock(names_mu);
      const auto it = names.find(hintstest::tile_of(strip));
      // A strip whose colour belongs to no named tile yields no lines at all.
      if (it == names.end()) return {};
      // "Mute" stands to the left of the name, so the watcher has to pass over an interface word
      // to reach it. A tile named "Mute" therefore reads as no name.
      return {{"Mute", 2, 2, 30, 12}, {it->second, 40, 2, 90, 12}};
    });
  }
  // Stops and joins the watcher while the other members are still alive. The recogniser and the
  // recording clock reach into this fixture through `this`, so its thread must end first.
  ~WatcherTest() override { hints.reset(); }

  void start() {
    meeting_hints::Callbacks cb;
    // The recording's time is a separate value from the steady clock. Sightings are stamped with
    // this one, in seconds.
    cb.clock = [this] { return recording_time.load(); };
    cb.on_sighting = [seen = seen](const Sighting& s) {
      std::lock_guard lock(seen->mu);
      seen->sightings.push_back(s);
    };
    cb.on_status = [seen = seen](const HintsStatus& s) {
      std::lock_guard lock(seen->mu);
      seen->statuses.push_back(s);
    };
    // Each line is kept with the steady time at which it came, so that logged() can measure how
    // long a stop took.
    cb.log = [seen = seen, clock = clock](const std::string& line) {
      std::lock_guard lock(seen->mu);
      seen->logs.emplace_back(clock->steady_now(), line);
    };
    hints = meeting_hints::Hints::start(desktop, std::move(cb));
    // After this the first search at t = 0 is finished, and a test can look at its outcome without
    // moving the clock.
    settle();
  }

  // Takes effect when the strip is next recognised. A reading already in the cache goes on giving
  // the old name until it is 30 s old.
  void name_tile(int tile, std::string name) {
    std::lock_guard lock(names_mu);
    names[tile] = std::move(name);
  }

  // Until the watcher waits on the clock again.
  void settle() {
    // A failed ASSERT returns from this function alone, and the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(testkit::eventually([&] { return meeting_hints::HintsTesting::waiting(*hints); }, 10s));
  }
  // Moves the clock by `total`, `step` at a time, letting the watcher work in between.
  void run_for(std::chrono::milliseconds total, std::chrono::milliseconds step = 500ms) {
    // Whole steps are taken, so a total that is no multiple of the step is overshot: 1,200 ms in
    // steps of 500 ms moves the clock by 1,500 ms.
    for (auto done = 0ms; done < total; done += step) {
      settle();
      // The recording's time moves with the clock, before the watcher wakes.
      recording_time = recording_time + static_cast<double>(step.count()) / 1000.0;
      // Steps of half a second are shorter than the one-second tick, so each tick gets its own
      // wake-up. 0.5 is exact in a double, which lets a test compare a stamp with 16.0 by
      // equality.
      clock->advance(step);
    }
    // Lets the work set off by the last step finish, so that a tick due exactly at the end is
    // included in what the test sees.
    settle();
  }

  // Returns a copy made under the lock, so the caller can compare it while the watcher goes on
  // adding.
  std::vector<HintsStatus> statuses() {
    std::lock_guard lock(seen->mu);
    return seen->statuses;
  }
  std::vector<Sighting> sightings() {
    std::lock_guard lock(seen->mu);
    return seen->sightings;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(seen->mu);
    std::vector<std::string> out;
    for (const auto& [at, line] : seen->logs) out.push_back(line);
    return out;
  }
  // When the line was logged, on the clock.
  std::optional<std::chrono::steady_clock::time_point> logged(const std::string& line) {
    // Gives the first match. A line logged more than once is reported with its earliest time.
    std::lock_guard lock(seen->mu);
    for (const auto& [at, l] : seen->logs) {
      if (l == line) return at;
    }
    return std::nullopt;
  }
  size_t sightings_of(const std::string& name) {
    auto all = sightings();
    return std::count_if(all.begin(), all.end(), [&](const Sighting& s) { return s.name == name; });
  }

  std::shared_ptr<testkit::ManualClock> clock = std::make_shared<testkit::ManualClock>();
  // Members are initialised in the order they are declared: the desktop needs the clock, and `sim`
  // refers into the desktop. Keep these three in this order.
  std::shared_ptr<platform::Desktop> desktop = testkit::sim_desktop(clock);
  platform::sim::SimDesktop& sim = testkit::sim(*desktop);
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Written by run_for() on the test's thread and read by the watcher through the clock callback,
  // hence atomic.
  std::atomic<double> recording_time{0};
  std::mutex names_mu;
  std::map<int, std::string> names = {{0, "Ana Ruiz"}, {1, "Ben Okafor"}, {2, "Cleo"}};
  std::unique_ptr<meeting_hints::Hints> hints;
};

// While looking there is no meeting window, so the status carries no application.
const HintsStatus LOOKING{HintsState::Looking, std::nullopt};
const HintsStatus LEARNING{HintsState::Learning, MeetingApp::Zoom};
const HintsStatus LEARNED{HintsState::Learned, MeetingApp::Zoom};

// Follows one meeting from start to end on a single timeline. The searches fall at 0, 5, 10 and 15
// s, the first tick at 16 s, and the run_for() lengths are chosen to stop half a second after the
// event of interest. Changing one of them shifts all later times.
TEST_F(WatcherTest, LooksLearnsSettlesRelearnsAndLetsTheWindowGo) {
  start();
  EXPECT_EQ(statuses(), std::vector<HintsStatus>{LOOKING});
  run_for(12s);
  EXPECT_EQ(statuses(), std::vector<HintsStatus>{LOOKING}) << "looking is reported once";

  // A Zoom meeting opens with two speakers highlighted; the next search (within 5 s) finds it.
  sim.window_capture().set_frame(ZOOM_ID, tiles({0, 1}));
  sim.window_list().set_windows({zoom_window()});
  run_for(3500ms);  // t = 15.5: found at the search of t = 15
  EXPECT_EQ(statuses(), (std::vector<HintsStatus>{LOOKING, LEARNING}));
  const auto opened = sim.calls("window_capture");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened[0]["width"], 1280);
  EXPECT_EQ(opened[0]["height"], 720);
  EXPECT_TRUE(sightings().empty());
  run_for(1s);  // the first tick, at t = 16, reads both tiles
  EXPECT_EQ(sightings_of("Ana Ruiz"), 1u);
  EXPECT_EQ(sightings_of("Ben Okafor"), 1u);
  EXPECT_EQ(sightings().front().at, 16.0) << "stamped with the recording time";
  EXPECT_FALSE(sightings().front().is_self);

  // Every name read thrice and 120 s without a new one (t = 136): learned, and the ticks slow to 2.5 s.
  run_for(118s);
  // t = 134.5, still short of 16 + 120 = 136.
  EXPECT_EQ(statuses().back(), LEARNING);
  run_for(4s);
  EXPECT_EQ(statuses(), (std::vector<HintsStatus>{LOOKING, LEARNING, LEARNED}));
  run_for(10s);
  // The last wait asked of the clock shows the slower tick directly.
  EXPECT_EQ(clock->delays_ms().back(), 2500ms);

  // A new name on the second tile, read again when its reading is 30 s old (t = 166): learning again.
  name_tile(1, "Cleo Park");
  run_for(18s);  // t = 166.5, just after a window check
  EXPECT_EQ(statuses().back(), LEARNING);
  // The clock stands half a second past the tick that read the new name, so exactly one sighting
  // has been delivered.
  EXPECT_EQ(sightings_of("Cleo Park"), 1u);

  // The window closes just after a check: the watch ends within 15 s, and the search reports looking.
  const auto closed = clock->steady_now();
  sim.window_list().set_windows({});
  sim.window_capture().clear_frame(ZOOM_ID);
  run_for(16s);
  const auto stopped = logged("[ScreenHints] Stopped watching Zoom");
  ASSERT_TRUE(stopped);
  // The bound is measured from the closing to the log line, both on the manual clock, so a slow
  // machine does not affect it.
  EXPECT_LE(*stopped - closed, 15s);
  EXPECT_EQ(statuses().back(), LOOKING);
  EXPECT_EQ(sim.window_capture().open_capturers(), 0u) << "the capture stopped with the watch";
  EXPECT_EQ(sim.text_recognition().open_readers(), 0u) << "the recogniser's model went with the watch";

  const auto lines = logs();
  EXPECT_EQ(lines[0], "[ScreenHints] Watching Zoom");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ScreenHints] Learned a name (2 so far)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ScreenHints] Learned a name (3 so far)"), lines.end());
  // Nothing read off the screen reaches the log: no title, no name.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Meeting"), std::string::npos) << line;
    for (const char* name : {"Ana", "Ben", "Cleo"}) EXPECT_EQ(line.find(name), std::string::npos) << line;
  }
}

// The first tick comes at t = 1 and reads two tiles. At t = 30 those readings are 29 s old and
// still serve, after 30 ticks with a sighting each. At t = 31 they are 30 s old and both tiles are
// read again, which makes four.
TEST_F(WatcherTest, ReadsTheFirstTwoTilesAndEachAgainOnlyAfter30Seconds) {
  sim.window_capture().set_frame(ZOOM_ID, tiles({0, 1, 2}));
  sim.window_list().set_windows({zoom_window()});
  start();
  run_for(1s);
  EXPECT_EQ(sim.text_recognition().reads(), 2u) << "three highlighted tiles, two read";
  run_for(29s);
  EXPECT_EQ(sim.text_recognition().reads(), 2u);
  EXPECT_EQ(sightings_of("Ana Ruiz"), 30u) << "a cached reading still counts every tick";
  EXPECT_EQ(sightings_of("Cleo"), 0u);
  run_for(1s);
  EXPECT_EQ(sim.text_recognition().reads(), 4u);
}

// The empty outcome is cached like a name. The tile is renamed right after the read at t = 1, yet
// the new name shows at t = 31.
TEST_F(WatcherTest, ATileReadAsNoNameGivesNoSightingUntilItIsReadAgain) {
  name_tile(0, "Mute");
  sim.window_capture().set_frame(ZOOM_ID, tiles({0}));
  sim.window_list().set_windows({zoom_window()});
  start();
  run_for(1s);
  name_tile(0, "Ana Ruiz");
  run_for(29s);
  EXPECT_EQ(sim.text_recognition().reads(), 1u);
  EXPECT_TRUE(sightings().empty());
  run_for(1s);
  EXPECT_EQ(sightings_of("Ana Ruiz"), 1u);
}

// Ben Okafor is first seen at t = 1, so the quiet time is over at 121 s, within the 123 s run. The
// count in the log shows that the user's name was left out of the learner.
TEST_F(WatcherTest, TheUsersOwnNameIsDeliveredButNeverHoldsTheStateAtLearning) {
  name_tile(0, "Jane Doe (me)");
  sim.window_capture().set_frame(ZOOM_ID, tiles({0, 1}));
  sim.window_list().set_windows({zoom_window()});
  start();
  run_for(123s);
  EXPECT_EQ(statuses().back(), LEARNED) << "only Ben Okafor counts";
  const auto all = sightings();
  const auto own = std::find_if(all.begin(), all.end(), [](const Sighting& s) { return s.name == "Jane Doe"; });
  ASSERT_NE(own, all.end());
  EXPECT_TRUE(own->is_self);
  const auto lines = logs();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ScreenHints] Learned a name (1 so far)"), 1);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "[ScreenHints] Learned a name (2 so far)"), lines.end());
}

// The failed attempt is made at t = 0. At 4.5 s there is still one log line, and at 5 s the next
// attempt succeeds and goes straight to learning without a report of looking.
TEST_F(WatcherTest, ACaptureThatCannotStartIsTriedAgainAfterFiveSeconds) {
  sim.window_capture().set_open_error("The X server refused.");
  sim.window_list().set_windows({zoom_window()});
  start();
  EXPECT_EQ(logs(), std::vector<std::string>{"[ScreenHints] Couldn't watch Zoom: The X server refused."});
  EXPECT_EQ(statuses(), std::vector<HintsStatus>{}) << "no state is reported for a window it cannot watch";
  sim.window_capture().set_open_error(std::nullopt);
  run_for(4500ms);
  EXPECT_EQ(logs().size(), 1u);
  run_for(500ms);
  EXPECT_EQ(logs().back(), "[ScreenHints] Watching Zoom");
  EXPECT_EQ(statuses(), std::vector<HintsStatus>{LEARNING});
}

// Forty seconds cover many ticks and also pass the 30 s after which a tile is read again, so a
// repeated message would show up in the count. With no names read, the state stays at learning.
TEST_F(WatcherTest, TheRecognisersFailureIsSaidOnceAndTheWatchGoesOn) {
  sim.text_recognition().set_open_error("no model");
  sim.window_capture().set_frame(ZOOM_ID, tiles({0}));
  sim.window_list().set_windows({zoom_window()});
  start();
  run_for(40s);
  const auto lines = logs();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ScreenHints] Couldn't read names: no model"), 1);
  EXPECT_TRUE(sightings().empty());
  EXPECT_EQ(statuses(), std::vector<HintsStatus>{LEARNING});
}

// Ticks at 1 to 60 s give the 60 frames, and the tile is read at 1 s and again at 31 s. The manual
// clock stands still while the watcher works, so the durations come out as zero.
TEST_F(WatcherTest, AMinuteOfWatchingIsSummedUpInOneLine) {
  sim.window_capture().set_frame(ZOOM_ID, tiles({0}));
  sim.window_list().set_windows({zoom_window()});
  start();
  run_for(59s);
  for (const auto& line : logs()) EXPECT_EQ(line.find("of one core"), std::string::npos);
  run_for(1s);
  EXPECT_EQ(logs().back(), "[ScreenHints] learning: 60 frames (capture 0.0 ms, detect 0.0 ms), 2 name reads (0.0 ms), "
                           "0.00% of one core");
}

// The watcher is stopped in its wait before the first tick. Releasing it must close the capture
// and the recogniser and log the stop as its last line.
TEST_F(WatcherTest, StoppingEndsTheWaitAndJoinsTheThread) {
  sim.window_capture().set_frame(ZOOM_ID, tiles({0}));
  sim.window_list().set_windows({zoom_window()});
  start();
  ASSERT_TRUE(meeting_hints::HintsTesting::running(*hints));
  const auto reads = sim.text_recognition().reads();
  hints.reset();  // joins: the wait ends at once, though the clock never moves
  EXPECT_EQ(sim.window_capture().open_capturers(), 0u);
  EXPECT_EQ(sim.text_recognition().open_readers(), 0u);
  EXPECT_EQ(sim.text_recognition().reads(), reads) << "nothing is read after the stop";
  const auto lines = logs();
  EXPECT_EQ(lines.back(), "[ScreenHints] Stopped watching Zoom");
}

}  // namespace
