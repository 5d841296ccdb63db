/*
 * Exercises the simulated system audio from both of its ends. The handle from testkit::sim sets
 * the status, start failure and format and feeds samples, while captures start through the
 * desktop's ordinary system_audio() interface. A running capture hands buffers to its callback
 * when the manual clock advances or when a test feeds one, so exact buffer and frame counts can be
 * asserted. Releasing the capture ends the delivery. The last test reaches the same settings
 * through JSON controls and reads them back from dump().
 */
#include "platform/sim/system_audio_sim.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/sim/desktop_sim.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// What one capture was handed, buffer by buffer.
struct Received {
  // Guards buffers between the callback and the reading test. It is not recursive, so frames()
  // must not be called while a test holds it.
  std::mutex mu;
  std::vector<std::tuple<uint32_t, uint16_t, size_t>> buffers;  // rate, channels, values
  // The returned function keeps a pointer to this object, so a Received has to outlive its
  // capture. The tests declare it first, which destroys it last.
  SystemAudioCallback callback() {
    return [this](const SystemAudioBuffer& b) {
      std::lock_guard lock(mu);
      buffers.emplace_back(b.sample_rate, b.channels, b.samples.size());
    };
  }
  size_t frames() {
    std::lock_guard lock(mu);
    size_t n = 0;
    // A buffer's values are counted over all its channels: 960 values in stereo are 480 frames.
    for (auto [rate, channels, values] : buffers) n += values / channels;
    return n;
  }
};

class SimSystemAudioTest : public ::testing::Test {
 protected:
  // Must stay declared before desktop_, which is built from it: members are initialised in
  // declaration order.
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<Desktop> desktop_ = testkit::sim_desktop(clock_);
  SimSystemAudio& audio() { return testkit::sim(*desktop_).system_audio(); }
};

TEST_F(SimSystemAudioTest, StartsFollowTheStatusAndTheChosenFailure) {
  struct Row {
    const char* name;
    SystemAudioStatus status;
    std::optional<std::string> failure;
    const char* code;  // nullptr: it starts
    std::string message;
  } rows[] = {
      {"granted", SystemAudioStatus::Granted, std::nullopt, nullptr, ""},
      {"not_yet_asked", SystemAudioStatus::NotDetermined, std::nullopt, nullptr, ""},
      {"no_monitor", SystemAudioStatus::Unsupported, std::nullopt, "system_audio_unsupported",
       "The sound output has no monitor source to record the computer's audio from."},
      {"refused", SystemAudioStatus::Denied, std::nullopt, "system_audio_failed",
       "The sound server refused to record the computer's audio."},
      {"stream_fails", SystemAudioStatus::Granted, "Couldn't start system audio (stream: refused).",
       "system_audio_failed", "Couldn't start system audio (stream: refused)."},
  };
  // The rows share one desktop, so each sets both the status and the failure; nullopt clears what
  // an earlier row chose. A started capture is released at the end of its iteration, which is why
  // running() is 1 and not a growing number.
  for (const auto& row : rows) {
    audio().set_status(row.status);
    audio().fail_start(row.failure);
    EXPECT_EQ(desktop_->system_audio().status(), row.status) << row.name;
    Received got;
    auto capture = desktop_->system_audio().start(got.callback());
    if (row.code == nullptr) {
      ASSERT_TRUE(capture) << row.name << ": " << capture.error().message;
      EXPECT_EQ(audio().running(), 1u) << row.name;
    } else {
      ASSERT_FALSE(capture) << row.name;
      EXPECT_EQ(capture.error(), common::Error(row.code, row.message)) << row.name;
      EXPECT_EQ(audio().running(), 0u) << row.name;
    }
  }
  EXPECT_EQ(audio().running(), 0u);
}

TEST_F(SimSystemAudioTest, TheClockPacesTheToneAndFormatChangesReachTheNextBuffer) {
  Received got;
  auto capture = desktop_->system_audio().start(got.callback());
  ASSERT_TRUE(capture);
  // At 48000 frames a second and 480 frames a buffer, one second is 100 buffers of 10 ms.
  clock_->advance(1s);
  EXPECT_EQ(got.frames(), 48000u);
  clock_->advance(5ms);  // half a buffer is not owed yet
  EXPECT_EQ(got.frames(), 48000u);
  // Set halfway through a 10 ms period. The buffer due at its end already has the new format: 441
  // mono values, the 101st buffer.
  audio().set_format(44100, 1);
  clock_->advance(5ms);
  {
    std::lock_guard lock(got.mu);
    ASSERT_EQ(got.buffers.size(), 101u);
    EXPECT_EQ(got.buffers.front(), std::make_tuple(48000u, uint16_t{2}, size_t{960}));
    EXPECT_EQ(got.buffers.back(), std::make_tuple(44100u, uint16_t{1}, size_t{441}));
  }
  // A fed buffer goes out at once, on this thread, in the current format.
  EXPECT_EQ(audio().feed(std::vector<float>(10, 0.5f)), 1u);
  // The format is still mono, so the 10 fed values are 10 frames.
  EXPECT_EQ(got.frames(), 48000u + 441u + 10u);
  // Released: neither the clock nor a feed reaches it.
  capture->reset();
  EXPECT_EQ(audio().feed(std::vector<float>(10, 0.5f)), 0u);
  clock_->advance(1s);
  EXPECT_EQ(got.frames(), 48000u + 441u + 10u);
  // Releasing the capture also leaves nothing scheduled on the clock.
  EXPECT_EQ(clock_->pending(), 0u);
  const auto calls = testkit::sim(*desktop_).calls("system_audio");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["call"], "start");
  EXPECT_EQ(calls[1]["call"], "stop");
}

TEST_F(SimSystemAudioTest, TheTestChannelSetsTheFormatStatusAndFailures) {
  auto& sim = testkit::sim(*desktop_);
  ASSERT_TRUE(sim.apply_control({{"facility", "system_audio"},
                                 {"status", "granted"},
                                 {"rate", 96000},
                                 {"channels", 1},
                                 {"frequency", 700},
                                 {"failStart", "no"}}));
  auto state = sim.dump()["system_audio"]["state"];
  EXPECT_EQ(state["status"], "granted");
  EXPECT_EQ(state["rate"], 96000);
  EXPECT_EQ(state["channels"], 1);
  EXPECT_EQ(state["frequency"], 700.0);
  // The value is a failure message, not a yes or no, so the next start fails although the status
  // is granted.
  EXPECT_EQ(state["failStart"], "no");
  EXPECT_FALSE(desktop_->system_audio().start([](const SystemAudioBuffer&) {}));
  // Null removes the failure alone; the status granted earlier still holds, so the start below
  // succeeds.
  ASSERT_TRUE(sim.apply_control({{"facility", "system_audio"}, {"failStart", nullptr}}));
  EXPECT_TRUE(desktop_->system_audio().start([](const SystemAudioBuffer&) {}));

  for (const auto& bad : {nlohmann::json{{"facility", "system_audio"}, {"status", "maybe"}},
                          nlohmann::json{{"facility", "system_audio"}, {"rate", 0}},
                          nlohmann::json{{"facility", "system_audio"}, {"channels", "two"}}}) {
    auto st = sim.apply_control(bad);
    ASSERT_FALSE(st) << bad.dump();
    EXPECT_EQ(st.error().code, "invalid_control") << bad.dump();
  }
  EXPECT_EQ(sim.dump()["system_audio"]["state"]["rate"], 96000);
}

}  // namespace
}  // namespace platform::sim
