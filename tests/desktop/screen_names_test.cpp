// Names read off a meeting application's window on the test session's display, by the real
// window list (the window manager's), the X server's pictures of the window and Tesseract:
// a window titled and classed as Zoom's meeting window, whose speaking participant's tile is
// outlined, is found, the outline is found in its picture, the name under it is read, and during
// a recording with the switch on the name reaches the recording's sightings, and in a recording
// transcribed on this computer the turn spoken then is that person's. Where a compositing
// manager keeps windows off screen, a window lying over the meeting hides nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <memory>
#include <mutex>

#include "host/runtime_clock.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_list.h"
#include "platform/pulse_audio_host.h"
#include "platform/pulse_system_audio.h"
#include "platform/sim/audio_host_sim.h"
#include "platform/sim/desktop_sim.h"
#include "platform/tesseract_text_recognition.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/meeting_window.h"
#include "recorder/meeting_hints/name_reading.h"
#include "recorder/screen_hints.h"
#include "shell/shell_harness.h"
#include "support/desktop_meeting_app.h"
#include "support/eventually.h"
#include "support/fake_on_device_engine.h"
#include "support/meeting_window.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_error_trap.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The desktop of these tests: the windows, their pictures and text recognition are real, with
// `sound` the microphone and the computer's audio too (the session's sound server), the rest
// simulated.
std::shared_ptr<platform::Desktop> window_reading_desktop(std::string* why, bool sound = false) {
  auto x = platform::x11::Connection::open(why);
  if (!x) return nullptr;
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  auto parts = sim->parts(host::runtime_clock());
  parts.window_list = platform::x11_window_list(x);
  parts.window_capture = platform::x11_window_capture(parts.clock);
  parts.text_recognition = platform::tesseract_text_recognition();
  if (sound) {
    parts.audio = platform::pulse_audio_host();
    parts.system_audio = platform::pulse_system_audio();
  }
  parts.sim = std::move(sim);
  return std::make_shared<platform::Desktop>(std::move(parts));
}

const testkit::MeetingTile ANA{20, 20, 600, 340, "Ana Ruiz", true};
const testkit::MeetingTile BEN{660, 20, 600, 340, "Ben Okafor", false};

class ScreenNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "no window manager on this display";
    std::string why;
    desktop = window_reading_desktop(&why);
    if (!desktop) GTEST_SKIP() << why;
  }

  // The meeting window's picture as the watcher takes it, once one comes.
  const meeting_hints::Frame* picture(meeting_hints::Capturer& capturer) {
    const meeting_hints::Frame* frame = nullptr;
    testkit::eventually([&] { return (frame = capturer.frame()) != nullptr; }, 5s);
    return frame;
  }

  // The name under the first outlined tile of the window's picture.
  std::optional<meeting_hints::NameReading> speaking_name(const testkit::MeetingWindow& zoom) {
    const meeting_hints::MeetingWindow window{"Zoom Meeting", static_cast<uint32_t>(zoom.id()), 0,
                                              meeting_hints::MeetingApp::Zoom};
    auto capturer = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(), window);
    EXPECT_TRUE(capturer) << (capturer ? "" : capturer.error().message);
    if (!capturer) return std::nullopt;
    const meeting_hints::Frame* frame = picture(*capturer);
    if (frame == nullptr) return std::nullopt;
    const auto tiles = meeting_hints::highlights(*frame);
    if (tiles.empty()) return std::nullopt;
    auto reader = desktop->text_recognition().open();
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
    if (!reader) return std::nullopt;
    const auto& t = tiles.front();
    return meeting_hints::pick_name(
        meeting_hints::recognize(**reader, *frame, {t.x, t.y + 0.72f * t.h, t.w, 0.28f * t.h}));
  }

  std::shared_ptr<platform::Desktop> desktop;
};

TEST_F(ScreenNamesTest, TheSpeakersOutlineIsFoundAndTheNameUnderItRead) {
  testkit::MeetingWindow zoom({.tiles = {ANA, BEN}});
  ASSERT_TRUE(zoom.shown());

  const auto found = meeting_hints::find_meeting_window(desktop->window_list());
  ASSERT_TRUE(found) << "the window manager's list has no meeting window";
  EXPECT_EQ(found->window_id, zoom.id());
  EXPECT_EQ(found->app, meeting_hints::MeetingApp::Zoom);
  EXPECT_EQ(found->title, "Zoom Meeting");

  const meeting_hints::MeetingWindow window = *found;
  auto capturer = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(), window);
  ASSERT_TRUE(capturer) << capturer.error().message;
  const meeting_hints::Frame* frame = picture(*capturer);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  const auto tiles = meeting_hints::highlights(*frame);
  ASSERT_EQ(tiles.size(), 1u) << "only the speaking tile is outlined";
  // The outline is drawn 4 pixels wide just inside the tile; the grid has cells of 2.
  EXPECT_NEAR(tiles[0].x, ANA.x, 4);
  EXPECT_NEAR(tiles[0].y, ANA.y, 4);
  EXPECT_NEAR(tiles[0].w, ANA.w, 8);
  EXPECT_NEAR(tiles[0].h, ANA.h, 8);
  EXPECT_EQ(speaking_name(zoom), (meeting_hints::NameReading{"Ana Ruiz", false}));
}

// The whole screen: the picture is scaled down to 1280 × 720, the outline's sides then thin and
// blended, and the name under it still reads without them.
TEST_F(ScreenNamesTest, AFullScreenCallIsReadAtTheScreensSize) {
  int width = 0, height = 0;
  {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    width = DisplayWidth(d, DefaultScreen(d));
    height = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
  }
  if (width != 1920 || height != 1080) GTEST_SKIP() << "the screen is " << width << "x" << height;
  testkit::MeetingWindow zoom(testkit::full_screen_gallery());
  ASSERT_TRUE(zoom.shown());
  EXPECT_EQ(speaking_name(zoom), (meeting_hints::NameReading{"Ana Ruiz", false}));
}

TEST_F(ScreenNamesTest, DuringARecordingTheNameReachesTheSightings) {
  testkit::MeetingWindow zoom({.tiles = {BEN, {660, 380, 600, 320, "Ana Ruiz", true}}});
  ASSERT_TRUE(zoom.shown());

  shelltest::HarnessOptions options;
  options.settings = {{"meetingScreenHints", true}};
  options.desktop = desktop;
  shelltest::ShellHarness shell(std::move(options));
  struct Seen {
    std::mutex mu;
    std::vector<json> events;
  };
  auto seen = std::make_shared<Seen>();
  shell.app().listen(recorder::HINTS_EVENT, [seen](const json& payload) {
    std::lock_guard lock(seen->mu);
    seen->events.push_back(payload);
  });
  auto sightings = std::make_shared<recorder::Sightings>();
  auto& hints = *shell.app().state<recorder::ScreenHints>();
  hints.recording_started(shell.app(), {.meeting_id = "meeting-on-x11", .recording_time = [] { return 42.0; },
                                        .sightings = sightings});
  // A tile first read with no name (a picture taken before the window was drawn whole) is read
  // again once that reading is 30 s old.
  ASSERT_TRUE(testkit::eventually([&] { return recorder::sightings_of(*sightings).size() > 0; }, 75s)) << "no name was read";
  hints.recording_stopped();
  for (const auto& s : recorder::sightings_of(*sightings)) {
    EXPECT_EQ(s, (meeting_hints::Sighting{"Ana Ruiz", 42.0, false}));
  }
  std::lock_guard lock(seen->mu);
  ASSERT_FALSE(seen->events.empty());
  EXPECT_EQ(seen->events.front(), (json{{"app", "Zoom"}, {"meetingId", "meeting-on-x11"}, {"state", "learning"}}));
}

// A local recording of a call: the other side speaks through the default output (a steady tone
// the monitor records) while the microphone stays silent, and Zoom's window shows Ana Ruiz
// speaking. The watcher reads her name off the window and the turn spoken then is hers.
TEST_F(ScreenNamesTest, InALocalRecordingTheTurnSpokenWhileANameShowsIsThatPersons) {
  constexpr const char* PAPLAY = "/usr/bin/paplay";
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) GTEST_SKIP() << "no private sound server";
  if (!std::filesystem::exists(PAPLAY)) GTEST_SKIP() << PAPLAY << " is not installed";
  std::string why;
  auto sound_desktop = window_reading_desktop(&why, true);
  ASSERT_TRUE(sound_desktop) << why;
  testkit::MeetingWindow zoom({.tiles = {BEN, {660, 380, 600, 320, "Ana Ruiz", true}}});
  ASSERT_TRUE(zoom.shown());

  // Two minutes of the other side's voice, longer than the test runs; it ends with the player.
  testkit::TempDir dir;
  platform::sim::WavData voice{16000, 1, {}};
  for (int i = 0; i < 16000 * 120; ++i) {
    voice.samples.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 300 * i / 16000.0)));
  }
  ASSERT_TRUE(platform::sim::write_wav(dir.path() / "voice.wav", voice));
  auto other_side = testkit::ChildProcess::spawn({{PAPLAY, (dir.path() / "voice.wav").string()}});

  testkit::DesktopMeetingApp app(sound_desktop);
  auto engine = testkit::install_fake_on_device_engine(app.app());
  engine->set_requested(true);
  engine->set_ready(true);
  engine->set_transcript("Thanks everyone for joining.");
  EXPECT_EQ(app.ok("meeting_screen_hints_set", {{"enabled", true}}), nullptr);
  const json started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "local"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];
  EXPECT_EQ(started["notice"], nullptr) << "the default output's monitor did not start";

  // The first time the name is read, in recorded seconds; a tile first read with no name is read
  // again once that reading is 30 s old.
  auto sightings = app.app().state<recorder::RecorderState>()->with_slot([](auto& slot) {
    return slot ? slot->sightings : nullptr;
  });
  ASSERT_TRUE(sightings);
  std::optional<meeting_hints::Sighting> first;
  ASSERT_TRUE(testkit::eventually(
      [&] {
        const auto list = recorder::sightings_of(*sightings);
        if (!list.empty()) first = list.front();
        return first.has_value();
      },
      75s))
      << "no name was read";
  EXPECT_EQ(first->name, "Ana Ruiz");
  // A second more of the call after it, then the end: the last piece is transcribed at the stop.
  const auto until = static_cast<size_t>((first->at + 1.0) * 10) + 1;
  ASSERT_TRUE(testkit::eventually([&] { return app.recorded_ticks() >= until; }, 10s)) << "the recording stopped";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 20s));

  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  const auto turn = std::find_if(record->turns.begin(), record->turns.end(), [&](const meetings::Turn& t) {
    return t.start <= first->at && first->at <= t.end;
  });
  ASSERT_NE(turn, record->turns.end()) << "no turn spans the reading at " << first->at << " s";
  EXPECT_EQ(turn->text, "Thanks everyone for joining.");
  const auto speaker = std::find_if(record->speakers.begin(), record->speakers.end(),
                                    [&](const meetings::Speaker& s) { return s.id == turn->speaker_id; });
  ASSERT_NE(speaker, record->speakers.end());
  EXPECT_EQ(speaker->name, std::optional<std::string>("Ana Ruiz"));
}

// A window over the meeting's speaking tile.
class Cover {
 public:
  Cover() : d_(XOpenDisplay(nullptr)) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 700, 420, 0, 0, WhitePixel(d_, DefaultScreen(d_)));
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.width = 700;
    size.height = 420;
    XSetWMNormalHints(d_, w_, &size);
    XMapRaised(d_, w_);
    XSync(d_, False);
  }
  ~Cover() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  bool shown() {
    return testkit::eventually([&] {
      XWindowAttributes attrs{};
      return XGetWindowAttributes(d_, w_, &attrs) != 0 && attrs.map_state == IsViewable;
    });
  }

 private:
  Display* d_;
  Window w_ = 0;
};

// What a compositing manager does to the display: every top-level window drawn off screen
// (here the server puts them together itself), and the manager's selection owned.
class Compositor {
 public:
  Compositor() : d_(XOpenDisplay(nullptr)) {
    int events = 0, errors = 0;
    ok_ = XCompositeQueryExtension(d_, &events, &errors);
    if (!ok_) return;
    testkit::X11ErrorTrap trap(d_);
    owner_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, XInternAtom(d_, "_NET_WM_CM_S0", False), owner_, CurrentTime);
    XCompositeRedirectSubwindows(d_, DefaultRootWindow(d_), CompositeRedirectAutomatic);
    XSync(d_, False);
    ok_ = !trap.failed();
  }
  ~Compositor() {
    XCompositeUnredirectSubwindows(d_, DefaultRootWindow(d_), CompositeRedirectAutomatic);
    XDestroyWindow(d_, owner_);
    XCloseDisplay(d_);
  }
  bool ok() const { return ok_; }

 private:
  Display* d_;
  Window owner_ = 0;
  bool ok_ = false;
};

TEST_F(ScreenNamesTest, WithACompositingManagerAWindowLyingOverTheMeetingHidesNothing) {
  testkit::MeetingWindow zoom({.tiles = {ANA, BEN}});
  ASSERT_TRUE(zoom.shown());
  {
    // The screen as it shows: the window on top is what the picture holds.
    Cover cover;
    ASSERT_TRUE(cover.shown());
    EXPECT_EQ(speaking_name(zoom), std::nullopt);
  }
  Compositor compositor;
  ASSERT_TRUE(compositor.ok()) << "the display has no Composite extension";
  zoom.draw();
  Cover cover;
  ASSERT_TRUE(cover.shown());
  EXPECT_EQ(speaking_name(zoom), (meeting_hints::NameReading{"Ana Ruiz", false}));
}

}  // namespace
