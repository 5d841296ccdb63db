// The dictation road on the on-device engine (a scripted one, and the app's
// own on the model-server stand-in): its press refusals, a dictation
// transcribed, cleaned and pasted without the cloud, a cleanup that fails
// pasting the words as heard, and an Assistant answer that allows no
// follow-up.
#include "road_support.h"

#include "offline/engine.h"
#include "support/fake_on_device_engine.h"
#include "support/local_workers.h"

namespace {

using namespace roadtest;

// Each row gets a fresh rig, so session numbers, notices and the pasteboard start anew. The engine
// is requested in every row, which puts the press on the on-device path; a row then varies the
// readiness, the hotkey or the selection to reach its refusal.
TEST(RoadOnDeviceTest, PressesTheEngineCannotServeAreRefusedWithTheirMessage) {
  struct Row {
    const char* name;
    bool ready;
    json settings;
    HotkeyKind kind;
    const char* selection;  // nothing selected: nullptr
    std::string message;
  };
  // The last two rows expect the same message: a selection of three spaces counts as no selection.
  // The translation row is refused because its empty settings name no target language, although
  // the engine is ready.
  const Row rows[] = {
      {"not ready", false, json::object(), HotkeyKind::Dictation, nullptr,
       "Zoviririz is not ready. Open Zoviririz settings to finish setup or turn it off."},
      {"translation without a language", true, json::object(), HotkeyKind::Translate, nullptr,
       "Choose a translation language in Settings first."},
      {"Assistant without a selection", true, json::object(), HotkeyKind::Command, nullptr,
       "Select text first, then hold the command shortcut to edit, format, or translate it. General questions need "
       "online mode."},
      {"Assistant with a blank selection", true, json::object(), HotkeyKind::Command, "   ",
       "Select text first, then hold the command shortcut to edit, format, or translate it. General questions need "
       "online mode."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RoadRig rig(row.settings);
    auto engine = testkit::install_fake_on_device_engine(rig.app());
    engine->set_requested(true);
    engine->set_ready(row.ready);
    if (row.selection) rig.sim().key_events().set_selection(std::string(row.selection));
    rig.sim().pasteboard().take_by_other_application({{"public.utf8-plain-text", "the user's own"}});
    // The reset epoch goes up when a session is dropped, as the engine-stop test below shows with
    // epoch + 1. Reading it just before the press lets the check after the notice prove that the
    // refusal dropped nothing.
    const uint64_t epoch = rig.dictation().session.reset_epoch();
    rig.press(row.kind);
    EXPECT_TRUE(rig.wait_for("offline-notice", row.message));
    EXPECT_TRUE(rig.seen("start-recording").empty());
    EXPECT_FALSE(rig.dictation().session.is_recording_active());
    EXPECT_EQ(rig.dictation().session.reset_epoch(), epoch);  // nothing older was cancelled
    // Read at once, without polling: by the time the notice is out, the pasteboard must already
    // hold the user's text, also in the blank-selection row, where there was something to copy.
    EXPECT_EQ(rig.pasteboard_text(), std::optional<std::string>("the user's own"));
    rig.release();
  }
}

TEST(RoadOnDeviceTest, ADictationIsTranscribedCleanedAndPastedOnTheDevice) {
  RoadRig rig;
  auto engine = testkit::install_fake_on_device_engine(rig.app());
  engine->set_requested(true);
  engine->set_ready(true);
  engine->set_transcript("hello from the device");
  engine->set_cleanup("Hello from the device.");
  rig.press(HotkeyKind::Dictation);
  // No cloud connection can be counted for an on-device session, so the test waits for the session
  // to be published and then for the scripted audio to finish playing. Releasing the key earlier
  // could end the recording before its sound was captured.
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
  ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  // The transcript is canned and would come back whatever was recorded, so this separate check
  // shows that session 1's audio really reached the engine.
  EXPECT_GT(engine->audio_samples(1), 0u);
  EXPECT_EQ(rig.seen("dictation-pasted"), (std::vector<Seen>{{"dictation-pasted", {{"session_id", 1}}}}));
  EXPECT_EQ(rig.history().at(0).text, "Hello from the device.");
  EXPECT_TRUE(rig.cleanup_bodies().empty());
  EXPECT_TRUE(rig.cloud().usage_records().empty());
  // The figures go to the windows at once, without a record.
  const auto usage = rig.seen("usage-session-complete");
  ASSERT_EQ(usage.size(), 1u);
  // "Hello from the device." counts as four words. The raw transcript has four as well, so this
  // figure does not tell which of the two texts was counted.
  EXPECT_EQ(usage[0].payload["words"], 4);
}

// The reply is scripted as an Answer, so it is shown and not pasted even though text was selected.
// The engine's last selection and instruction show that the copied text and the spoken words
// arrive as separate arguments.
TEST(RoadOnDeviceTest, AnOnDeviceAnswerAllowsNoFollowUp) {
  RoadRig rig;
  auto engine = testkit::install_fake_on_device_engine(rig.app());
  engine->set_requested(true);
  engine->set_ready(true);
  engine->set_transcript("shorten it");
  engine->set_command(engine::AssistantReply{engine::AssistantReply::Kind::Answer, "Short."});
  rig.sim().key_events().set_selection("a long paragraph");
  rig.press(HotkeyKind::Command);
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
  ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_EQ(engine->last_selection(), "a long paragraph");
  EXPECT_EQ(engine->last_instruction(), "shorten it");
  const auto answer = rig.seen("command-mode-answer");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].payload["allow_follow_up"], false);
  EXPECT_EQ(answer[0].payload["text"], "Short.");
  EXPECT_EQ(rig.seen("usage-session-complete").size(), 1u);
}

// The app's own engine for everything but recognition, which a scripted
// engine answers (local recognition has its own tests).
class ScriptedRecognition : public engine::Engine {
 public:
  // Both engines are held by shared pointer, so the application's own engine stays alive after
  // this wrapper has taken its place in the engine state.
  ScriptedRecognition(std::shared_ptr<engine::Engine> local, std::shared_ptr<testkit::FakeOnDeviceEngine> heard)
      : local_(std::move(local)), heard_(std::move(heard)) {}
  // Readiness comes from the local engine, not the scripted one, so a press is accepted on the
  // state of the real workers.
  bool requested() const override { return local_->requested(); }
  bool ready() const override { return local_->ready(); }
  std::unique_ptr<engine::Transcription> transcribe(engine::TranscriptionRequest request) override {
    return heard_->transcribe(std::move(request));
  }
  common::Result<std::string> transcribe_file(const std::filesystem::path& wav,
                                              engine::TranscriptionRequest request) override {
    return heard_->transcribe_file(wav, std::move(request));
  }
  std::string cleanup(const std::string& text, uint64_t session_id) override {
    return local_->cleanup(text, session_id);
  }
  common::Result<std::string> translate(const std::string& text, std::string_view target) override {
    return local_->translate(text, target);
  }
  common::Result<engine::AssistantReply> command(std::string_view selection, std::string_view instruction,
                                                 std::string_view target_app) override {
    return local_->command(selection, instruction, target_app);
  }

 private:
  std::shared_ptr<engine::Engine> local_;
  std::shared_ptr<testkit::FakeOnDeviceEngine> heard_;
};

TEST(RoadOnDeviceTest, TheTextWorkerCleansTheDictationOrTheWordsArePastedAsHeard) {
  // In both rows the heard words are "um send it to my address please". The trigger "my address"
  // becomes a placeholder before the text worker sees it, and the expansion is put back
  // afterwards. The first row pastes the worker's wording with the address filled in; the second
  // keeps the "um" and still gets the address.
  struct Row {
    const char* name;
    json answer;                 // the text worker's reply step
    std::string pasted;
    std::optional<std::string> notice;
  };
  const std::vector<Row> rows = {
      {"cleaned", testkit::completion("Send it to __SORVANE_SNIPPET_0__, please."),
       "Send it to 1 Analytical Row, please.", std::nullopt},
      {"the cleanup fails", json{{"status", 500}}, "um send it to 1 Analytical Row please",
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try another quality option. "
       "Keeping the transcript with exact dictionary matches and snippets; nothing was sent online."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RoadRig rig(json{{"spokenSnippets", json::array({{{"trigger", "my address"}, {"expansion", "1 Analytical Row"}}})}});
    testkit::EngineRoot root(testkit::EngineRoot::CurrentHome{});  // the app's, where its supervisors look
    auto state = rig.app().state<offline::EngineState>();
    testkit::start_local_workers(*state, root, "enhanced-polished", ALICE);
    root.script({{"completions", {row.answer}}});
    auto heard = std::make_shared<testkit::FakeOnDeviceEngine>();
    heard->set_transcript("um send it to my address please");
    // The argument is evaluated before the call, so the wrapper receives the application's engine
    // and not itself. This has to follow the start of the workers and precede the press, which
    // uses whichever engine is installed by then.
    state->set_engine(std::make_shared<ScriptedRecognition>(state->engine(), heard));

    rig.press(HotkeyKind::Dictation);
    ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
    ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
    rig.release();
    ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
    EXPECT_EQ(rig.seen("dictation-pasted").size(), 1u);
    EXPECT_EQ(rig.history().at(0).text, row.pasted);
    if (row.notice) {
      EXPECT_EQ(rig.seen("offline-notice"), (std::vector<Seen>{{"offline-notice", *row.notice}}));
    } else {
      EXPECT_TRUE(rig.seen("offline-notice").empty());
    }
    std::vector<json> requests;
    for (auto& r : root.requests()) {
      if (r["path"] == "/v1/chat/completions") requests.push_back(r);
    }
    // Exactly one request in both rows: a cleanup answered with HTTP 500 is not retried before the
    // words are pasted as heard.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0]["body"].dump().find("um send it to __SORVANE_SNIPPET_0__ please"), std::string::npos);
    EXPECT_TRUE(rig.cleanup_bodies().empty()) << "nothing went to the cloud";
    // The count of running requests must return to zero on the failing path as well as on the
    // successful one.
    EXPECT_EQ(state->active_requests(), 0u);
  }
}

// With the engine neither requested nor ready, the same press takes the cloud route. Both runs get
// the same stop while the key is still held, so the route alone decides whether the dictation
// survives. Even the dropped session reports paste-complete, which is why the test can wait for
// that event in both runs.
TEST(RoadOnDeviceTest, AnEngineStopDropsOnlyAnOnDeviceDictation) {
  for (const bool on_device : {false, true}) {
    SCOPED_TRACE(on_device ? "on the device" : "in the cloud");
    RoadRig rig;
    auto engine = testkit::install_fake_on_device_engine(rig.app());
    engine->set_requested(on_device);
    engine->set_ready(on_device);
    engine->set_transcript("hello from the device");
    rig.press(HotkeyKind::Dictation);
    ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
    ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
    // Read once the recording is under way, so that whatever the press itself did to the epoch is
    // already included and the difference is due to the stop.
    const uint64_t epoch = rig.dictation().session.reset_epoch();
    rig.app().state<offline::EngineState>()->shutdown();  // an idle stop, an account change
    rig.release();
    ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
    if (on_device) {
      EXPECT_EQ(rig.dictation().session.reset_epoch(), epoch + 1);
      EXPECT_TRUE(rig.seen("dictation-pasted").empty());
    } else {
      EXPECT_EQ(rig.dictation().session.reset_epoch(), epoch) << "a cloud dictation is none of the engine's";
      EXPECT_EQ(rig.seen("dictation-pasted").size(), 1u);
    }
  }
}

TEST(RoadOnDeviceTest, AnOnDeviceDictationIsRecognisedCleanedAndPastedByTheLocalWorkers) {
  // Before the rig: the application's last lines (a clipboard restore's)
  // may come while it is torn down.
  std::mutex mu;
  std::vector<std::string> dev_lines;
  RoadRig rig(json::object(), nullptr, nullptr, /*speech_seconds=*/3);
  // The listener captures the mutex and the list by reference and may run on another thread than
  // the test's, so each access to the list takes the lock.
  rig.app().listen("dev-log", [&](const json& line) {
    std::lock_guard<std::mutex> lock(mu);
    if (line.is_string()) dev_lines.push_back(line);
  });
  testkit::EngineRoot root(testkit::EngineRoot::CurrentHome{});
  auto state = rig.app().state<offline::EngineState>();
  testkit::start_local_workers(*state, root, "enhanced-polished", ALICE);
  // The speech reply wraps the words in markers, and the text worker has its own scripted reply.
  // The words between the markers are what the cleanup request is later searched for.
  root.script({{"speech_completions", {testkit::completion("en<asr_text>um hello from the device<|im_end|>")}},
               {"completions", {testkit::completion("Hello from the device.")}}});

  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
  ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_EQ(rig.history().at(0).text, "Hello from the device.");
  EXPECT_EQ(rig.seen("dictation-pasted").size(), 1u);
  EXPECT_TRUE(rig.seen("offline-notice").empty());
  std::vector<json> bodies;
  for (auto& r : root.requests()) {
    if (r["path"] == "/v1/chat/completions") bodies.push_back(r["body"]);
  }
  ASSERT_EQ(bodies.size(), 2u);  // the speech worker's, then the cleanup
  const std::string audio = bodies[0]["messages"][1]["content"][0]["input_audio"]["data"];
  // A 44-byte header plus 3 s of 16,000 two-byte samples makes 96,044 bytes. Base64 turns each
  // started group of three bytes into four characters: 32,015 groups, 128,060 characters. An exact
  // match means no samples were lost at either end of the recording.
  EXPECT_EQ(audio.size(), (44 + 3 * 16000 * 2 + 2) / 3 * 4) << "the whole 3 s recording as a WAV";
  EXPECT_NE(bodies[1].dump().find("um hello from the device"), std::string::npos);
  EXPECT_TRUE(rig.cleanup_bodies().empty()) << "nothing went to the cloud";
  EXPECT_EQ(state->active_requests(), 0u);
  // The timing line may arrive after paste-complete, hence the polling. The three fragments must
  // stand in the same line, and the spaces around the route make it match as a whole value.
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return std::any_of(dev_lines.begin(), dev_lines.end(), [](const std::string& l) {
      return l.find("[DictationTiming] session=1") != std::string::npos &&
             l.find(" asr_route=on_device ") != std::string::npos && l.find(" outcome=ok") != std::string::npos;
    });
  }));
}

}  // namespace
