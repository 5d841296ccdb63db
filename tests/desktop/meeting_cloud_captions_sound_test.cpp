// A cloud recording on the test session's sound server
// (scripts/session-services.sh): a sentence spoken by espeak-ng is played
// into the microphone's feed, and the realtime speech stand-in receives the
// recording as it is made, block by block, exactly as "audio.wav" keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "account/account_gate.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "platform/sim/audio_host_sim.h"
#include "recorder/recorder_state.h"
#include "recorder/recording.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/meeting_page_shell.h"
#include "support/process.h"
#include "support/speech_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"
#include "support/x11_sound_desktop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PAPLAY = "/usr/bin/paplay";
constexpr const char* ESPEAK = "/usr/bin/espeak-ng";
constexpr const char* USER = "user-spoken";
constexpr const char* CAPABILITY = "cap-spoken";

// The app under test with its main page open, signed in as USER, and with its account gateway and
// live captions pointed at loopback servers that this object owns.
class SpokenApp : public testkit::MeetingPageShell {
 public:
  explicit SpokenApp(std::shared_ptr<platform::Desktop> desktop) {
    // The parameter is moved from here and hides the base class's method of the same name, so the
    // line that assembles the shell has to ask this->desktop() instead.
    use_desktop(std::move(desktop));
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto& gateway = *app().state<account::GatewayState>();
    // Read, changed and written back, so that the gateway's other client options stay as they
    // were; the test authority's file lets it accept the loopback server's certificate.
    auto options = gateway.client_options();
    options.ca_file = ca_.ca_file().string();
    gateway.set_client_options(options);
    cloud_.accept_capability(CAPABILITY);
    account::account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = USER;
    config.sorvane_api_url = cloud_.maker_url();
    config.sorvane_capability = CAPABILITY;
    gateway.update(config);
    app().state<recorder::RecorderState>()->set_live_captions(
        {.base_url = speech_.base_url(), .socket = {.ca_file = ca_.ca_file().string()}});
  }
  ~SpokenApp() override {
    // The recording has to end and the app has to stop inside this body: the speech and cloud
    // servers are members, destroyed as soon as it returns, while the base class still exists.
    recorder::stop(app());
    EXPECT_TRUE(testkit::eventually([&] { return !recorder::is_active(app()); }, 30s));
    close_main_page();
    stop();
  }
  fs::path folder(const std::string& id) override {
    return *app().state<meetings::MeetingStore>()->owner_dir(USER) / id;
  }
  size_t ticks() {
    // Only the shared pointer is taken out of the slot; the levels are then read under their own
    // mutex. With no recording in the slot the count is 0.
    auto levels = app().state<recorder::RecorderState>()->with_slot(
        [](auto& slot) { return slot ? slot->levels : nullptr; });
    if (!levels) return 0;
    std::lock_guard lock(levels->mu);
    return levels->ticks.size();
  }

  // Declared first because both servers are built from it; members are destroyed in reverse, so it
  // also outlives them.
  testkit::TlsTestCa ca_;
  testkit::CloudApi cloud_{ca_};
  testkit::SpeechServer speech_{ca_};
};

TEST(MeetingCloudCaptionsSoundTest, ASpokenSentenceIntoTheMicrophoneReachesTheSpeechServiceAsTheRecordedBlocks) {
  std::string why;
  auto desktop = testkit::x11_sound_desktop(&why);
  if (!desktop) GTEST_SKIP() << why;
  for (const char* tool : {PAPLAY, ESPEAK}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/lib.sh installs it)";
  }
  testkit::TempDir dir;
  const auto spoken = dir.path() / "spoken.wav";
  auto speak = testkit::ChildProcess::spawn(
      {{ESPEAK, "-w", spoken.string(), "Shall we start with the budget for the next quarter?"}});
  const auto made = speak->wait_exit(20s);
  ASSERT_TRUE(made && made->code == 0) << speak->stderr_text();

  SpokenApp app(desktop);
  // The words sent back are fixed and do not depend on the sound; what the test checks is the
  // audio that arrived.
  testkit::SpeechScript script;
  script.on_open = {testkit::SpeechStep::session_started()};
  script.on_final_commit = {testkit::SpeechStep::committed_words(
      "Shall we start with the budget?", json::array({{{"type", "word"}, {"start", 0.5}, {"end", 2.0}}}))};
  app.speech_.set_script(script);
  const json started = app.ok("meeting_record_start", {{"systemAudio", false}, {"mode", "cloud"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];

  auto player = testkit::ChildProcess::spawn({{PAPLAY, "--device=sorvane_mic_feed", spoken.string()}});
  const auto played = player->wait_exit(20s);
  ASSERT_TRUE(played && played->code == 0) << player->stderr_text();
  // The player's exit does not mean the recorder has taken in the last of the sound, so five more
  // level ticks must pass before the stop.
  const size_t after = app.ticks() + 5;
  ASSERT_TRUE(testkit::eventually([&] { return app.ticks() >= after; }, 10s)) << "the recording stopped ticking";
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  // The stop command may answer before the recording has wound down, so the connection and the
  // file are read only once the recorder is inactive.
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 30s));

  const auto seen = app.speech_.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].final_commit);
  for (const auto& frame : seen[0].frames) {
    // Commit frames, and frames without the key, are not held to the block size.
    if (frame.value("commit", true)) continue;
    // 100 ms at 16 kHz is 1600 samples, or 3200 bytes of 16-bit sound; base64 turns each started
    // group of 3 bytes into 4 characters, so 1067 * 4 = 4268.
    ASSERT_EQ(frame["audio_base_64"].get<std::string>().size(), 4268u) << "not one 100 ms block a frame";
  }
  // The service heard what the recording keeps, sample for sample, and it is speech, not silence.
  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  const auto& pcm = seen[0].pcm;
  // Equal lengths also keep the index into the file's samples below in range.
  ASSERT_EQ(pcm.size(), wav->samples.size());
  size_t loud_blocks = 0;
  // Whole blocks only: a remainder shorter than 1600 samples is covered by the length check but
  // not compared.
  for (size_t b = 0; b + 1600 <= pcm.size(); b += 1600) {
    double sum = 0;
    for (size_t i = b; i < b + 1600; ++i) {
      // The file's samples are floats, so the 16-bit ones are scaled to match, with two 16-bit
      // steps allowed for rounding.
      ASSERT_NEAR(pcm[i] / 32768.0, wav->samples[i], 2.0 / 32768) << i;
      sum += double(pcm[i]) * pcm[i];
    }
    // The block's root mean square against 1% of full scale: a steady level of 328 gives 0.01001
    // and counts, 327 gives 0.00998 and does not.
    if (std::sqrt(sum / 1600) / 32768 > 0.01) ++loud_blocks;
  }
  EXPECT_GE(loud_blocks, 10u) << "less than a second of the sentence was heard";
  EXPECT_NE(app.record(id)->status, "recording");
}

}  // namespace
