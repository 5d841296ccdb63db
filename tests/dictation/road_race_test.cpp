// Races of the dictation road: a press while the previous session waits for
// its transcript, a press refused while the previous one is being cleaned
// up, and a translation pressed the moment the previous session completed.
// Each would, done naively, cancel the wrong session, hand one session's
// role to another, or let one session's late words into the next one's text;
// a press refused because a session records must not touch the pasteboard.
// An exit while a realtime token is being minted leaves none of that work
// running.
#include "road_support.h"

#include "support/fake_on_device_engine.h"
#include "support/held_replies.h"

namespace {

using namespace roadtest;
using testkit::SpeechStep;

// Session 1 is still waiting for its final words when the Translate hotkey
// goes down: session 1 is cancelled (its words kept in the history), its late
// words never reach session 2, and session 2 is a translation.
TEST(RoadRaceTest, APressDuringTheFinishWaitCancelsOnlyTheOlderSession) {
  RoadRig rig(json{{"translationTargetLanguage", "pt"}});
  testkit::SpeechScript slow;
  slow.on_open = {SpeechStep::session_started()};
  // A partial still pending at the release: the recognizer waits for its final words.
  slow.after_chunks = {{1, {SpeechStep::committed("first words"), SpeechStep::partial("late")}}};
  // Its final words come only once session 2 records.
  auto late = std::make_shared<testkit::SpeechGate>();
  slow.on_final_commit = {SpeechStep::hold(late), SpeechStep::committed("late words")};
  rig.speech().set_script(slow);
  rig.cloud().set_cleanup_responder([](const json& request) {
    return testkit::cleanup_reply::text("[" + request["transcript"].get<std::string>() + "]");
  });

  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.transcript_of(1) == "first words"; }, 10s));
  ASSERT_TRUE(testkit::eventually(
      [&] {
        for (const auto& t : rig.seen("asr-transcript")) {
          if (t.payload.value("text", "") == "late" && !t.payload.value("is_final", true)) return true;
        }
        return false;
      },
      10s));
  rig.speech().set_script(RoadRig::says("ola"));
  rig.release();
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.delivery_pending_session() == 1; }, 5s));

  rig.press(HotkeyKind::Translate);  // session 1 still waits for "late words"
  ASSERT_TRUE(rig.wait_for_audio(before + 2));
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  // Its late words arrive while session 2 records, and are taken as session 1's.
  late->open();
  ASSERT_TRUE(rig.wait_for("asr-transcript",
                           {{"session_id", 1}, {"utterance_id", 1}, {"text", "late words"}, {"is_final", true}}));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 2}}));

  EXPECT_EQ(rig.seen("start-recording").at(1).payload,
            (json{{"command", false}, {"follow_up", false}, {"session_id", 2}, {"translate_to", "Portuguese"}}));
  EXPECT_EQ(rig.seen("dictation-pasted"), (std::vector<Seen>{{"dictation-pasted", {{"session_id", 2}}}}));
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 1u);  // session 1 was never cleaned up
  EXPECT_EQ(bodies[0]["transcript"], "ola");
  EXPECT_EQ(bodies[0]["context"]["trigger"], "desktop-translate");

  const auto history = rig.history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].mode, "translate");
  EXPECT_EQ(history[0].text, "[ola]");
  EXPECT_TRUE(history[0].pasted);
  EXPECT_EQ(history[1].mode, "dictate");
  EXPECT_EQ(history[1].text, "first words");
  EXPECT_FALSE(history[1].pasted);
  EXPECT_EQ(history[1].reason, std::optional<std::string>("Superseded by a newer dictation"));
}

// A press the on-device checks refuse, made while session 1 is being cleaned
// up, leaves session 1 alone: it is pasted.
TEST(RoadRaceTest, ARefusedPressDuringCleanupCancelsNothing) {
  RoadRig rig;
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Kept."));
  testkit::HeldReplies cleaning(rig.cloud().server(), "/v1/dictation/cleanup");
  rig.dictate();
  ASSERT_TRUE(cleaning.wait_held(1));

  auto engine = testkit::install_fake_on_device_engine(rig.app());
  engine->set_requested(true);
  engine->set_ready(false);
  const uint64_t epoch = rig.dictation().session.reset_epoch();
  rig.press(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for("offline-notice",
                           "Zoviririz is not ready. Open Zoviririz settings to finish setup or turn it off."));
  EXPECT_EQ(rig.dictation().session.reset_epoch(), epoch);

  cleaning.release();
  ASSERT_TRUE(rig.wait_for("dictation-pasted", {{"session_id", 1}}));
  EXPECT_EQ(rig.history().at(0).text, "Kept.");
  EXPECT_EQ(rig.seen("start-recording").size(), 1u);
  rig.release();
}

// The Translate hotkey goes down the moment session 1's transcript is final:
// whatever session 1's finishing step is doing, session 2 stays a translation
// and session 1 is never translated.
TEST(RoadRaceTest, ATranslatePressRightAfterACompletionKeepsItsRole) {
  RoadRig rig(json{{"translationTargetLanguage", "pt"}});
  rig.cloud().set_cleanup_responder([](const json& request) {
    return testkit::cleanup_reply::text("[" + request["transcript"].get<std::string>() + "]");
  });
  rig.speech().set_script(RoadRig::says("first"));
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  rig.speech().set_script(RoadRig::says("second"));
  rig.release();
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.completed_session() >= 1; }, 10s));
  rig.press(HotkeyKind::Translate);
  ASSERT_TRUE(rig.wait_for_audio(before + 2));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 2}}));

  for (const auto& body : rig.cleanup_bodies()) {
    const bool translation = body["context"]["trigger"] == "desktop-translate";
    EXPECT_EQ(translation, body["transcript"] == "second") << body.dump();
  }
  const auto history = rig.history();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].mode, "translate");
  EXPECT_EQ(history[0].text, "[second]");
  EXPECT_TRUE(history[0].pasted);
  for (const auto& r : history) {
    if (r.mode == "dictate") {
      EXPECT_NE(r.text.find("first"), std::string::npos);
    }
  }
}

// Another role's press while a dictation records is refused before it
// prepares anything: no selection copy (no copy keys, the pasteboard left as
// it was), no notice, and the running dictation goes on.
TEST(RoadRaceTest, APressRefusedWhileRecordingTouchesNothing) {
  RoadRig rig(json{{"dictationPromotesWithSelection", true}});
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);  // nothing selected: it stays a dictation
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  rig.sim().key_events().set_selection("selected words");
  rig.sim().pasteboard().take_by_other_application({{"public.utf8-plain-text", "the user's clipboard"}});
  const int64_t count = rig.sim().pasteboard().change_count();
  const size_t keys = rig.sim().key_events().posted().size();

  for (auto kind : {HotkeyKind::Command, HotkeyKind::Dictation, HotkeyKind::Translate}) {
    rig.press(kind);
    EXPECT_EQ(rig.sim().pasteboard().change_count(), count);
    EXPECT_EQ(rig.sim().key_events().posted().size(), keys);
  }
  EXPECT_EQ(rig.pasteboard_text(), std::optional<std::string>("the user's clipboard"));
  EXPECT_EQ(rig.seen("start-recording").size(), 1u);
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
}

// The program quits while a finished dictation waits on the cleanup service
// or on the Assistant: the exit does not wait out the call's budget, and
// nothing is pasted afterwards.
TEST(RoadRaceTest, AnExitCutsAFinishingCallShortAndPastesNothing) {
  for (auto kind : {HotkeyKind::Dictation, HotkeyKind::Command}) {
    SCOPED_TRACE(kind == HotkeyKind::Command ? "assistant" : "cleanup");
    RoadRig rig(json{{"finalCleanupTimeoutMs", 12000}});
    const auto slow = 20s;
    rig.cloud().enqueue_cleanup(testkit::cleanup_reply::delayed(testkit::cleanup_reply::text("Too late."), slow));
    rig.cloud().enqueue_assistant_reply(testkit::cleanup_reply::delayed(
        testkit::ScriptedReply::json(200, {{"action", "paste"}, {"payload", {{"markdown", "Too late."}}}}), slow));
    rig.dictate(kind);
    ASSERT_TRUE(testkit::eventually(
        [&] { return rig.cloud().cleanup_requests().size() + rig.cloud().assistant_requests().size() == 1; }, 10s));
    auto desktop = rig.shell().desktop();
    const auto began = std::chrono::steady_clock::now();
    rig.quit();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    for (const auto& k : desktop->sim()->key_events().posted()) EXPECT_NE(k.virtual_key, 9) << "a paste was typed";
    EXPECT_TRUE(rig.seen("dictation-pasted").empty());
    EXPECT_TRUE(rig.seen("command-mode-pasted").empty());
  }
}

// A realtime-token mint held by the service when the application exits:
// the session's own (the session would connect during the exit and start a
// refill nobody waits for, which ran on past the application into the
// process's exit) or the refill's (the exit would wait for it). The exit waits
// for neither, and once it is over no work of the application asks for a token.
struct HeldMintCase {
  const char* name;
  size_t held;  // which token request is held (from 1); the ones before answer at once
};

void PrintTo(const HeldMintCase& c, std::ostream* os) { *os << c.name; }

class RoadExitTest : public ::testing::TestWithParam<HeldMintCase> {};

TEST_P(RoadExitTest, AnExitLeavesNoTokenWorkRunning) {
  const auto& c = GetParam();
  RoadRig rig;
  constexpr const char* MINT = "/v1/dictation/token";
  const json minted = {{"token", "rt-scripted"}, {"expires_at", "2099-01-01T00:00:00Z"}};
  for (size_t i = 1; i < c.held; ++i) rig.cloud().server().enqueue("POST", MINT, testkit::ScriptedReply::json(200, minted));
  auto held = testkit::ScriptedReply::json(200, minted);
  held.delay = 20s;
  rig.cloud().server().enqueue("POST", MINT, held);
  auto mints = [&] {
    size_t n = 0;
    for (const auto& r : rig.cloud().server().requests()) n += r.path == MINT;
    return n;
  };

  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(testkit::eventually([&] { return mints() == c.held; }, 10s)) << mints() << " token requests";
  rig.release();
  const auto began = std::chrono::steady_clock::now();
  rig.quit();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << "the exit waited for the held mint";
  const size_t after_exit = mints();
  EXPECT_EQ(after_exit, c.held);
  EXPECT_FALSE(testkit::eventually([&] { return mints() > after_exit; }, 1s)) << "a token was asked for after the exit";
}

INSTANTIATE_TEST_SUITE_P(Mints, RoadExitTest,
                         ::testing::Values(HeldMintCase{"the_sessions_mint", 1}, HeldMintCase{"the_refill", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The computer wakes while a dictation records: the session is abandoned, so
// the recognizer sends no final commit and nothing is pasted.
TEST(RoadRaceTest, AWakeAbandonsTheRecordingSessionWithoutAFinalCommit) {
  RoadRig rig;
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  rig.shell().on_main([&] { dictation::handle_system_wake(rig.app()); });
  ASSERT_TRUE(rig.speech().wait_until([&](const auto& c) { return c.size() > before && c[before].ended; }, 5s));
  EXPECT_FALSE(rig.speech().connections()[before].final_commit);
  EXPECT_TRUE(rig.seen("dictation-pasted").empty());
  EXPECT_EQ(rig.pastes_typed(), 0u);
}

}  // namespace
