// The computer's audio as a recording gets it: the resampler from the
// desktop's rate and channels to 16 kHz mono, captures on the simulated
// desktop paced by the App's clock, and the status the commands answer.
#include "recorder/system_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numeric>

#include "host/settings.h"
#include "shell/shell_harness.h"
#include "support/captured_stderr.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"
#include "support/tone_power.h"

namespace {

using namespace std::chrono_literals;
using platform::SystemAudioStatus;
using recorder::system_audio::Resampler;

// A two-tone test signal, interleaved; the channels differ so a wrong
// mixdown shows.
std::vector<float> signal(size_t frames, uint16_t channels, double rate) {
  std::vector<float> out;
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    const double v = 0.6 * std::sin(2 * std::numbers::pi * 440 * t) + 0.3 * std::sin(2 * std::numbers::pi * 3100 * t);
    // Channel 0 carries v and the others -0.5·v + 0.1, so the stereo mean is 0.25·v + 0.05. Taking
    // one channel alone, or summing without dividing, gives a visibly different signal. The peaks
    // stay below 0.9, so clamping plays no part here.
    for (uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(c == 0 ? v : -0.5 * v + 0.1));
  }
  return out;
}

// The whole signal in one pass: output k is the mono signal, preceded by one
// zero, read at k × step by linear interpolation.
std::vector<int16_t> one_pass(const std::vector<float>& interleaved, uint16_t channels, double rate) {
  std::vector<double> mono{0.0};
  // Steps by whole frames; the bound keeps a trailing partial frame from being read past the end.
  for (size_t i = 0; i + channels <= interleaved.size(); i += channels) {
    double sum = 0;
    for (uint16_t c = 0; c < channels; ++c) sum += interleaved[i + c];
    mono.push_back(sum / channels);
  }
  const double step = rate / 16000;
  std::vector<int16_t> out;
  // The strict bound keeps mono[i + 1] in range. 480 frames at 48 kHz make 481 entries and a step
  // of 3, so k runs from 0 to 159 and gives 160 outputs.
  for (size_t k = 0; static_cast<double>(k) * step < static_cast<double>(mono.size() - 1); ++k) {
    const double p = static_cast<double>(k) * step;
    const auto i = static_cast<size_t>(p);
    const double v = mono[i] + (mono[i + 1] - mono[i]) * (p - static_cast<double>(i));
    // Clamping comes before the conversion because a value outside the int16_t range cannot be
    // converted reliably. The cast then cuts the fraction toward zero.
    out.push_back(static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767));
  }
  return out;
}

// Feeds each signal to one Resampler in the listed cuts and compares the joined output with
// one_pass, which never sees a cut. A sample lost or repeated at a boundary changes the count or
// shifts the values after it.
TEST(SystemAudioResampler, BufferCutsNeverLoseOrDoubleASample) {
  struct Case {
    const char* name;
    double rate;
    uint16_t channels;
    std::vector<size_t> buffers;  // frames of each buffer, in order
  } cases[] = {
      {"48k_mono_even_buffers", 48000, 1, {480, 480, 480}},
      {"48k_stereo_odd_cuts", 48000, 2, {1, 2, 477, 481, 7, 992}},
      {"44k1_stereo_positions_carry", 44100, 2, {441, 441, 13, 300, 1}},
      {"44k1_mono_frame_by_frame", 44100, 1, std::vector<size_t>(200, 1)},
      {"96k_mono", 96000, 1, {960, 961, 5}},
      {"96k_stereo", 96000, 2, {1024, 1024, 3}},
      {"16k_passes_through", 16000, 1, {160, 3, 1}},
  };
  for (const auto& c : cases) {
    const size_t frames = std::accumulate(c.buffers.begin(), c.buffers.end(), size_t{0});
    const auto input = signal(frames, c.channels, c.rate);
    // One resampler serves all buffers of a case, since its position and last sample must carry
    // from push to push.
    Resampler resampler(c.rate);
    std::vector<int16_t> got;
    size_t at = 0;
    for (size_t n : c.buffers) {
      // Cuts are counted in frames but the span in interleaved samples, hence the factor of
      // channels on both offset and length.
      resampler.push(std::span(input).subspan(at * c.channels, n * c.channels), c.channels, got);
      at += n;
    }
    const auto want = one_pass(input, c.channels, c.rate);
    // Must stop the test on a mismatch, because the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < want.size(); ++i) {
      // Truncation can turn a tiny floating-point difference into a whole unit, so a distance of 1
      // is accepted.
      ASSERT_NEAR(got[i], want[i], 1) << c.name << " sample " << i;
    }
  }
}

TEST(SystemAudioResampler, StepsCarryAndClamping) {
  std::vector<float> ramp(15);
  // Values run from 0.05 to 0.75 in steps of 0.05, so an output's value tells which input sample
  // it came from.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 20;
  // 48 kHz reads every third sample; the first output is the carried 0.
  Resampler r48(48000);
  std::vector<int16_t> out;
  // Cuts of 4, 5 and 6 samples, not all multiples of the step of 3. Counting the leading zero as
  // position 0, the reads fall at 0, 3, 6, 9 and 12.
  for (auto [from, n] : {std::pair<size_t, size_t>{0, 4}, {4, 5}, {9, 6}}) {
    r48.push(std::span(ramp).subspan(from, n), 1, out);
  }
  EXPECT_EQ(out, (std::vector<int16_t>{0, static_cast<int16_t>(0.15f * 32767), static_cast<int16_t>(0.30f * 32767),
                                       static_cast<int16_t>(0.45f * 32767), static_cast<int16_t>(0.60f * 32767)}));
  // The next read is due at 15, exactly the last sample pushed. That sample is carried over as
  // position 0 of the next buffer, so it is not output yet.
  EXPECT_EQ(r48.position(), 0.0);
  EXPECT_EQ(r48.last(), ramp.back());

  // 44.1 kHz: 37 outputs from 100 samples, the 38th due 1.98125 into the next buffer.
  Resampler r44(44100);
  out.clear();
  r44.push(std::vector<float>(100, 0.25f), 1, out);
  // The step is 44100 / 16000 = 2.75625. Reads 0 to 36 fall below 100, and read 37 is due at
  // 101.98125, which is 1.98125 once the 100 consumed samples are taken off.
  EXPECT_EQ(out.size(), 37u);
  EXPECT_NEAR(r44.position(), 1.98125, 1e-9);
  EXPECT_EQ(r44.last(), 0.25f);

  // Beyond full scale is held at it; a fraction is cut toward zero.
  Resampler r16(16000);
  out.clear();
  r16.push(std::vector<float>{1.5f, -2.0f, 0.5f, -0.5f}, 1, out);
  // At a step of 1 the output trails the input by one sample, so this extra push is what brings
  // out the -0.5.
  r16.push(std::vector<float>{0.0f}, 1, out);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 32767, -32767, 16383, -16383}));
}

class SystemAudioApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop is built on clock_, so its audio moves on when a test advances that clock.
    shell_ = std::make_unique<shelltest::ShellHarness>(shelltest::HarnessOptions{.desktop = testkit::sim_desktop(clock_)});
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
  }
  platform::sim::SimSystemAudio& audio() { return shell_->sim().system_audio(); }
  std::string invoke(const std::string& command) {
    auto reply = main_->invoke(command, nlohmann::json::object(), 20s);
    // No reply and a refused command both become "failed", which matches no expected status, so
    // the comparison in the test reports it.
    if (!reply || !(*reply)["ok"].get<bool>()) return "failed";
    return (*reply)["data"].get<std::string>();
  }

  // Declared first, so the clock outlives the shell; the page client, declared last, is destroyed
  // first.
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::unique_ptr<testkit::PageClient> main_;
};

TEST_F(SystemAudioApp, TheClockPacesA16kMonoToneAndARateChangeRestartsTheResampler) {
  audio().set_status(SystemAudioStatus::Granted);
  audio().set_format(48000, 2);
  audio().set_tone(1000, 0.5);
  // Guards got, which the capture callback fills and the test reads. Declared before the capture,
  // both outlive the callback that refers to them.
  std::mutex mu;
  std::vector<int16_t> got;
  // In place before the capture starts, so the line logged at the start is caught too.
  testkit::CapturedStderr err;
  auto capture = recorder::system_audio::start(shell_->app(), [&](std::span<const int16_t> slice) {
    std::lock_guard lock(mu);
    got.insert(got.end(), slice.begin(), slice.end());
  });
  ASSERT_TRUE(capture) << capture.error().message;
  clock_->advance(1s);
  std::vector<int16_t> first;
  {
    std::lock_guard lock(mu);
    first = got;
  }
  // 48000 frames at a step of 3 give exactly 16000 samples.
  ASSERT_EQ(first.size(), 16000u);
  EXPECT_GT(testkit::tone_power(first, 16000, 1000), 100 * testkit::tone_power(first, 16000, 1500));

  // The desktop moves to 44.1 kHz mono: a fresh resampler, starting from 0.
  audio().set_format(44100, 1);
  clock_->advance(1s);
  std::vector<int16_t> second;
  {
    std::lock_guard lock(mu);
    // The first 16000 samples belong to the second before the format change.
    second.assign(got.begin() + 16000, got.end());
  }
  ASSERT_NEAR(static_cast<double>(second.size()), 16000, 1);
  // A resampler kept from before would begin from its last carried sample instead of the initial
  // zero.
  EXPECT_EQ(second.front(), 0);
  // 918.75 Hz is 1000 × 44100 / 48000, where the tone would land if samples made at 48 kHz were
  // read with the 44.1 kHz step.
  EXPECT_GT(testkit::tone_power(second, 16000, 1000), 100 * testkit::tone_power(second, 16000, 918.75));
  const std::string log = err.text();
  EXPECT_NE(log.find("[Meetings] System audio at 48000 Hz (2 channels).\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Meetings] System audio rate changed to 44100 Hz.\n"), std::string::npos) << log;

  // Released, it stops: the clock brings nothing more.
  capture->reset();
  EXPECT_EQ(audio().running(), 0u);
  clock_->advance(1s);
  std::lock_guard lock(mu);
  EXPECT_EQ(got.size(), 16000u + second.size());
}

TEST_F(SystemAudioApp, StatusAndRequestReadTheDesktopAndTheAskedSetting) {
  struct Row {
    SystemAudioStatus desktop;
    bool asked;
    const char* status;
    const char* request;  // then the status after it
  } rows[] = {
      {SystemAudioStatus::Granted, false, "granted", "granted"},
      {SystemAudioStatus::Granted, true, "granted", "granted"},
      {SystemAudioStatus::Unsupported, true, "unsupported", "unsupported"},
      {SystemAudioStatus::Denied, false, "denied", "denied"},
      {SystemAudioStatus::NotDetermined, true, "denied", "denied"},
      // Never asked: the request remembers it was, and the answer turns.
      {SystemAudioStatus::NotDetermined, false, "notDetermined", "denied"},
  };
  for (const auto& row : rows) {
    const std::string name = std::string(platform::system_audio_status_name(row.desktop)) +
                             (row.asked ? " asked" : " never asked");
    audio().set_status(row.desktop);
    (void)host::store_value("systemAudioAsked", row.asked);
    // The order matters: the status is read before the request, which can change it, and again
    // afterwards, when it must equal the request's answer. Only the last row turns, from
    // notDetermined to denied.
    EXPECT_EQ(invoke("meeting_system_audio_status"), row.status) << name;
    EXPECT_EQ(invoke("meeting_request_system_audio"), row.request) << name;
    EXPECT_EQ(invoke("meeting_system_audio_status"), row.request) << name;
  }
}

}  // namespace
