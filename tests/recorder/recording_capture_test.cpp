// A meeting recorded through the page's commands with the program's own
// capture: the simulated microphone plays a tone in step with the App's
// clock, a stand-in delivers the computer's audio on the same clock, and the
// test moves the clock tick by tick.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "platform/sim/audio_host_sim.h"
#include "platform/sim/desktop_sim.h"
#include "recorder/capture.h"
#include "recorder/recorder_state.h"
#include "recorder/recording.h"
#include "recorder/texts.h"
#include "recorder/capture_app.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/eventually.h"
#include "support/fake_on_device_engine.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"
#include "platform/time_limit.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using testkit::CaptureApp;


// The title is made from local time, so the expected one is worked out in the zone the test runs
// in. It fits a recording begun before the clock has moved from its start. `word` picks between
// two titles: "Meeting" or, for other words, the one for a recording without the microphone.
std::string local_title(const char* word) {
  const std::time_t at = testkit::ManualClock::DEFAULT_START_UNIX_S;
  std::tm local{};
  localtime_r(&at, &local);
  return recorder::title_at(std::string(word) == "Meeting", local);
}

TEST(RecordingCaptureTest, TicksWriteTheMixPauseLeavesNoTraceAndStopLeavesTheWholeFile) {
  CaptureApp app;
  const json started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
  ASSERT_TRUE(started.is_object()) << started;
  const std::string id = started["meetingId"];
  EXPECT_EQ(started["notice"], nullptr);
  auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "recording");
  EXPECT_EQ(record->title, local_title("Meeting"));
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s1", "You"}, {"s2", "Others"}}));

  // Ten ticks: a second written; both sources heard; the keys in their order.
  for (int k = 1; k <= 10; ++k) {
    const auto event = app.tick();
    SCOPED_TRACE(event.dump());
    std::vector<std::string> keys;
    // Collecting the keys checks their order as well, which works because the event keeps them as
    // sent; a plain json object would sort them.
    for (const auto& [key, _] : event.items()) keys.push_back(key);
    ASSERT_EQ(keys, (std::vector<std::string>{"meetingId", "elapsedSeconds", "micLevel", "systemLevel", "paused",
                                              "systemAudio", "microphone"}));
    EXPECT_EQ(event["meetingId"], id);
    // Whole seconds, rounded down: 0 for the first nine ticks and 1 at the tenth.
    EXPECT_EQ(event["elapsedSeconds"], k / 10);
    // The level is a root mean square: a tone peaking at 0.3 gives 0.3 / sqrt(2), about 0.212,
    // while the computer's constant below gives its own value, 1000 / 32768, about 0.031.
    EXPECT_NEAR(event["micLevel"].get<double>(), 0.3 * 32767 / 32768 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(event["systemLevel"].get<double>(), 1000.0 / 32768, 1e-4);
    EXPECT_EQ(event["paused"], false);
    EXPECT_EQ(event["systemAudio"], true);
    EXPECT_EQ(event["microphone"], true);
  }
  EXPECT_EQ(app.level_entries(), 10u);

  // Paused: announced, the levels read 0, nothing is written and the time stands still.
  EXPECT_EQ(app.ok("meeting_record_pause", {{"paused", true}}), nullptr);
  EXPECT_EQ(app.next("meeting-recorder-paused"), true);
  EXPECT_EQ(app.ok("meeting_recorder_active"), (json{{"meetingId", id}, {"paused", true}, {"systemAudio", true}}));
  for (int k = 0; k < 5; ++k) {
    const auto event = app.tick();
    EXPECT_EQ(event["paused"], true);
    EXPECT_EQ(event["elapsedSeconds"], 1);
    EXPECT_EQ(event["micLevel"], 0.0);
    EXPECT_EQ(event["systemLevel"], 0.0);
  }
  // Paused ticks still send their event but add no entry, so the entries stay in step with the
  // audio written.
  EXPECT_EQ(app.level_entries(), 10u);
  EXPECT_EQ(app.ok("meeting_record_pause", {{"paused", false}}), nullptr);
  EXPECT_EQ(app.next("meeting-recorder-paused"), false);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(app.tick()["paused"], false);
  EXPECT_EQ(app.level_entries(), 20u);

  // Stopped: the capture ends, the file holds exactly the 20 written ticks, the meeting is ready.
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  // The command may answer before the finishing is done, so the record and the file are read once
  // the recording is no longer active.
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  record = app.record(id);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->duration_seconds, 2.0);
  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->channels, 1);
  // A tick is 1600 samples, 0.1 seconds at 16000 a second, so 20 ticks make 32000 samples and the
  // 2.0 seconds above. The five paused ticks would have made it 40000.
  EXPECT_EQ(wav->samples.size(), 20u * 1600);
  // The mix: the tone plus the computer's constant, so the mean is the constant's.
  double sum = 0;
  for (float s : wav->samples) sum += s;
  EXPECT_NEAR(sum / wav->samples.size(), 1000.0 / 32768, 2e-3);
  // With no recording left to pause, the command still answers null and not an error; the missing
  // event shows that nothing came of it.
  EXPECT_EQ(app.ok("meeting_record_pause", {{"paused", true}}), nullptr);
  EXPECT_FALSE(app.next("meeting-recorder-paused", 300ms)) << "a pause after the stop is announced";
}

TEST(RecordingCaptureTest, ALocalRecordingTranscribesWhatItWroteAndFinishesItsLastPieceBeforeItIsReady) {
  CaptureApp app;
  auto engine = testkit::install_fake_on_device_engine(app.app());
  engine->set_requested(true);
  engine->set_ready(true);
  // The queued answer has spaces around it, and the turn's text is expected without them.
  engine->queue_piece_answers({std::string(" Hello from the meeting. ")});
  app.page_client().listen("import-finished");
  const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "local"}})["meetingId"];
  // Three seconds of the tone: too short to cut, so the whole of it is the last piece at the stop.
  for (int k = 0; k < 30; ++k) app.tick();
  // Nothing has gone to the engine before the stop, so the one call counted at the end belongs to
  // the last piece.
  EXPECT_TRUE(engine->calls().empty());
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  ASSERT_EQ(record->turns.size(), 1u);
  EXPECT_EQ(record->turns[0].text, "Hello from the meeting.");
  EXPECT_EQ(record->turns[0].start, 0.0);
  EXPECT_EQ(record->turns[0].end, 3.0);
  // The microphone carries the tone and outweighs the computer's quiet constant: the user spoke.
  EXPECT_EQ(record->turns[0].speaker_id, "s1");
  EXPECT_EQ(engine->calls().size(), 1u);
  // The Meetings page hears that the meeting is done, as after an import.
  EXPECT_EQ(app.next("import-finished"), (nlohmann::ordered_json{{"meetingId", id}, {"outcome", "done"}}));
}

TEST(RecordingCaptureTest, WithoutTheComputersAudioTheMicrophoneRecordsAloneWithItsNotice) {
  CaptureApp app({.computer_audio = false});
  const json started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
  const std::string id = started["meetingId"];
  // Missing computer audio is no failure while the microphone works: the start succeeds with this
  // notice, the speakers shrink to one unnamed "s1", and from here on systemAudio reads false
  // although true was asked for.
  EXPECT_EQ(started["notice"], std::string(recorder::texts::MICROPHONE_ONLY));
  EXPECT_EQ(app.record(id)->speakers, (std::vector<meetings::Speaker>{{"s1", std::nullopt}}));
  EXPECT_EQ(app.ok("meeting_recorder_active"), (json{{"meetingId", id}, {"paused", false}, {"systemAudio", false}}));
  const auto event = app.tick();
  EXPECT_EQ(event["systemAudio"], false);
  EXPECT_EQ(event["systemLevel"], 0.0);
  EXPECT_GT(event["micLevel"].get<double>(), 0.1);
}

TEST(RecordingCaptureTest, WhileADictationRunsTheMicrophoneIsSilentInTheFileAndItsLevels) {
  CaptureApp app;
  // Atomic because the test flips it while the recording runs and the recorder may ask from
  // another thread. The callback holds a reference, so the flag has to outlive the recording.
  std::atomic<bool> dictating{false};
  app.app().state<recorder::RecorderState>()->connect_dictation({.dictating = [&] { return dictating.load(); }});
  const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
  // One tick before the dictation, for contrast: samples 0 to 1599 and level entry 0 hold the
  // microphone, and what follows must not.
  EXPECT_GT(app.tick()["micLevel"].get<double>(), 0.1);
  dictating = true;
  for (int k = 0; k < 9; ++k) {
    const auto event = app.tick();
    EXPECT_EQ(event["micLevel"], 0.0);
    EXPECT_GT(event["systemLevel"].get<double>(), 0.0);
  }
  // Taken out of the slot so that the entries can be read without holding it; they are guarded by
  // a mutex of their own.
  auto levels = app.app().state<recorder::RecorderState>()->with_slot([](auto& slot) { return slot->levels; });
  {
    // Held for this block alone and released before the stop is asked for, so the capture isn't
    // kept waiting for it.
    std::lock_guard lock(levels->mu);
    ASSERT_EQ(levels->ticks.size(), 10u);
    EXPECT_GT(levels->ticks[0].microphone, 0.1f);
    for (size_t i = 1; i < 10; ++i) EXPECT_EQ(levels->ticks[i].microphone, 0.0f) << i;
  }
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  // The file after the first tick holds the computer's audio alone.
  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  // Ten ticks of 1600: the dictated stretch stays in the file with the microphone silent and is
  // not cut out, so the timing holds.
  ASSERT_EQ(wav->samples.size(), 16000u);
  for (size_t i = 1600; i < wav->samples.size(); ++i) ASSERT_NEAR(wav->samples[i], 1000.0 / 32768, 1e-4) << i;
}

TEST(RecordingCaptureTest, ARecordingWithoutTheMicrophoneRecordsTheComputerAndEndsAtItsCap) {
  // The cap lowered to one second: the capture ends by itself and the recording finishes.
  CaptureApp app({.max_samples = 16000});
  // Neither source is asked for, yet the computer's audio is recorded: turning the microphone off
  // outweighs systemAudio false. Its speaker keeps the id "s2" even when alone.
  const json started = app.ok("meeting_record_start", {{"systemAudio", false}, {"mode", "cloud"}, {"microphone", false}});
  const std::string id = started["meetingId"];
  EXPECT_EQ(started["notice"], nullptr);
  auto record = app.record(id);
  EXPECT_EQ(record->title, local_title("Computer audio"));
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s2", std::nullopt}}));
  nlohmann::ordered_json last;
  // Ten ticks of 1600 samples reach the cap of 16000 exactly, so the tenth event is the last one.
  for (int k = 0; k < 10; ++k) {
    last = app.tick();
    EXPECT_EQ(last["micLevel"], 0.0);
    EXPECT_EQ(last["microphone"], false);
  }
  EXPECT_EQ(last["elapsedSeconds"], 1);
  // No stop command is sent; reaching the cap has to set off the finishing by itself.
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  app.clock_->advance(100ms);
  EXPECT_FALSE(app.next("meeting-recorder", 300ms)) << "a tick after the cap";
  EXPECT_EQ(app.record(id)->status, "ready");
  auto wav = platform::sim::read_wav(app.folder(id) / "audio.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples.size(), 16000u);
}

TEST(RecordingCaptureTest, ACaptureThatCannotOpenItsSourcesAnswersWhyAndTheMeetingGoes) {
  struct Row {
    const char* name;
    std::vector<platform::sim::SimAudioDevice> devices;
    bool microphone;
    std::string error;
  };
  const std::string did_not_start(recorder::texts::MICROPHONE_DID_NOT_START);
  // The first five rows each fail one step later: finding a device, reading its format, accepting
  // that format, building the stream, starting it. In the last row the microphone would work but
  // is turned off, and with the computer's audio missing as well there is nothing to record.
  const Row rows[] = {
      {"no microphone", {}, true, "No input device found"},
      {"no input format", {{.name = "Desk Mic", .fail_config = true}}, true, "The microphone isn't available."},
      {"a format of its own", {{.name = "Desk Mic", .format = platform::SampleFormat::Other}}, true,
       "This microphone's format isn't supported."},
      {"no stream", {{.name = "Desk Mic", .fail_build = true}}, true, did_not_start},
      {"does not start", {{.name = "Desk Mic", .fail_play = true}}, true, did_not_start},
      {"no computer audio and no microphone", {{.name = "Desk Mic"}}, false,
       std::string(recorder::texts::COMPUTER_AUDIO_FAILED)},
  };
  // One application serves all the rows, so each failed start has to give back the slot and its
  // stream before the next row begins.
  CaptureApp app({.computer_audio = false});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app.sim().audio().set_devices(row.devices);
    app.sim().audio().set_default("Desk Mic");
    EXPECT_EQ(app.error("meeting_record_start",
                        {{"systemAudio", true}, {"mode", "cloud"}, {"microphone", row.microphone}}),
              row.error);
    // The meeting is made before the sources are opened, so a failed start has to remove its
    // folder again.
    EXPECT_TRUE(app.meeting_folders().empty());
    // Made and removed: both announced, for the same meeting.
    auto made = app.next("meeting-updated");
    // Taking both events also keeps them from being read as the next row's pair.
    auto gone = app.next("meeting-updated");
    ASSERT_TRUE(made && gone);
    EXPECT_EQ((*made)["id"], (*gone)["id"]);
    EXPECT_FALSE(recorder::is_active(app.app()));
    // Matters most for the row that fails to start: its stream had already been built and has to
    // be closed again.
    EXPECT_EQ(app.sim().audio().open_streams(), 0u);
  }
}

}  // namespace
