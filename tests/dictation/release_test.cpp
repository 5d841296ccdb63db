// Ending a capture: which releases take effect, what a stale one leaves alone
// (the meeting's dictating flag included), the input-loss hold on presses,
// and the finishing step's wait.
#include "dictation/release.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "host/app.h"
#include "platform/sim/desktop_sim.h"
#include "support/asset_table.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using testkit::eventually;

// Runs presses and releases through a whole app on a simulated desktop. It collects the session
// ids of "stop-and-process" events, the sign that a release took effect.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<testkit::ManualClock>();
    host::Builder builder;
    // The state and the desktop share one clock, so advancing it moves time for both.
    builder.manage(std::make_shared<dictation::DictationState>(clock_));
    builder.desktop(platform::sim::make_desktop(clock_));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.version = "1.0.15";
    sc.identifier = "com.tenwick.sorvane";
    sc.files = assets_.files();
    auto built = builder.build(sc);
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built->app);
    app_->listen("stop-and-process", [this](const nlohmann::json& p) {
      std::lock_guard<std::mutex> lock(mu_);
      stops_.push_back(p["session_id"].get<uint64_t>());
    });
  }
  // The listener uses `mu_` and `stops_`, which are declared after `app_` and so destroyed before
  // it. Resetting the app here ends it while they still exist.
  void TearDown() override { app_.reset(); }

  dictation::Session& cells() { return dictation::state(*app_).session; }
  // Empties the list as it returns it, so each check sees only the stops since the previous one.
  std::vector<uint64_t> take_stops() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(stops_, {});
  }

  testkit::AssetTable assets_{{{"/index.html", "<div id=root></div>"}}};
  std::shared_ptr<testkit::ManualClock> clock_;
  std::unique_ptr<host::App> app_;
  std::mutex mu_;
  std::vector<uint64_t> stops_;
};

TEST_F(ReleaseTest, OnlyAReleaseThatTakesEffectEndsTheSessionAndUnmutesTheMeeting) {
  struct Row {
    const char* name;
    bool match_session;
    uint64_t session;              // for match_session; 0: the current one
    std::vector<uint64_t> stops;   // "stop-and-process" emitted
    bool still_recording;
  };
  // The rows run in this order on one session: the first leaves it recording, the second ends it,
  // and the third finds it already ended.
  const Row rows[] = {
      {"a release for a session that is no longer current", true, 99, {}, true},
      {"the hotkey's release", false, 0, {1}, false},
      {"a second release of the same session", false, 0, {}, false},
  };
  dictation::handle_hotkey_pressed(*app_, HotkeyKind::Dictation);
  ASSERT_EQ(cells().current_session(), 1u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    dictation::release_recording(*app_, r.match_session, r.session ? r.session : cells().current_session());
    EXPECT_EQ(take_stops(), r.stops);
    EXPECT_EQ(cells().is_recording_active(), r.still_recording);
    EXPECT_EQ(cells().dictating(), r.still_recording);
  }
}

// The release drops the published queue: the receiving side sees the end of the audio.
TEST_F(ReleaseTest, AReleaseClosesThePublishedQueue) {
  // Only its lifetime matters: no audio is sent through it.
  struct Sender : dictation::AudioQueueSender {
    bool send(std::vector<int16_t>) override { return true; }
  };
  dictation::handle_hotkey_pressed(*app_, HotkeyKind::Command);
  auto sender = std::make_shared<Sender>();
  std::weak_ptr<Sender> watch = sender;
  // Moving the pointer gives up the test's own reference, so `watch` expires once the session has
  // let go of the sender.
  EXPECT_TRUE(cells().publish_transcription(1, std::move(sender)));
  dictation::handle_hotkey_released(*app_);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(cells().published_session(), 0u);
  EXPECT_EQ(take_stops(), std::vector<uint64_t>{1});
}

TEST_F(ReleaseTest, AfterALostMicrophonePressesWaitThirtySeconds) {
  dictation::handle_hotkey_pressed(*app_, HotkeyKind::Dictation);
  dictation::release_after_input_loss(*app_, 5);  // another session's microphone: nothing
  EXPECT_TRUE(cells().is_recording_active());
  dictation::release_after_input_loss(*app_, 1);
  EXPECT_FALSE(cells().is_recording_active());
  EXPECT_EQ(take_stops(), std::vector<uint64_t>{1});

  struct Step {
    std::chrono::milliseconds advance;
    bool accepted;
  };
  // The limit itself counts as over: at 29,999 ms the press is ignored, and 1 ms later, at 30,000
  // ms, it starts a session.
  const Step steps[] = {{29'999ms, false}, {1ms, true}};
  for (const auto& step : steps) {
    clock_->advance(step.advance);
    dictation::handle_hotkey_pressed(*app_, HotkeyKind::Dictation);
    EXPECT_EQ(cells().is_recording_active(), step.accepted);
  }
  // The ignored press used up no session number, so the accepted one follows 1 directly.
  EXPECT_EQ(cells().current_session(), 2u);
}

// The finishing step ends its wait when the transcript is complete or the
// epoch moves on, not at its time limit.
TEST_F(ReleaseTest, TheFinishingStepStopsWaitingOnCompletionOrANewEpoch) {
  struct Row {
    const char* name;
    std::function<void(uint64_t)> after_release;
  };
  // Each row gets its own press and release, so the first works on session 1 and the second on
  // session 2.
  const Row rows[] = {
      {"completed", [&](uint64_t id) { cells().raise_completed(id); }},
      {"cancelled", [&](uint64_t) { cells().bump_epoch(); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    dictation::handle_hotkey_pressed(*app_, HotkeyKind::Dictation);
    const uint64_t id = cells().current_session();
    auto& timing = dictation::state(*app_).timing;
    dictation::handle_hotkey_released(*app_);
    // The record must still be there before the row acts; otherwise the wait for it to empty would
    // prove nothing.
    EXPECT_FALSE(timing.marks_of(id).empty());
    // Measured in real time, because the manual clock stands still here and could not show a slow
    // wait.
    const auto started = std::chrono::steady_clock::now();
    r.after_release(id);
    EXPECT_TRUE(eventually([&] { return timing.marks_of(id).empty(); }, 2s));  // the record was closed
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  // Both sessions exist by now. Raising 2 and then 1 must leave 2 as the completed session.
  cells().raise_completed(2);
  cells().raise_completed(1);
  EXPECT_EQ(cells().completed_session(), 2u);  // never lowered
}

}  // namespace
