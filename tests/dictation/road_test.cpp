// Whole dictations in the assembled application: a hotkey press, the
// simulated microphone, the loopback speech service, the cleanup service,
// the paste into the frontmost application, the recent history, the sounds
// and the usage record; translation and its recovery; a microphone unplugged
// mid-session, and as the application exits; a paste the pasteboard refuses.
#include "road_support.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dictation/hotkey.h"
#include "dictation/speech_recovery.h"
#include "host/runtime_clock.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/sim/desktop_sim.h"
#include "support/captured_stdout.h"
#include "text/paste.h"

namespace {

using namespace roadtest;
using testkit::cleanup_reply::delayed;
using testkit::cleanup_reply::fallback;

TEST(RoadTest, ADictationIsCleanedPastedKeptAndCounted) {
  testkit::CapturedStdout out;
  RoadRig rig;
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  rig.dictate();
  ASSERT_TRUE(testkit::eventually([&] { return !rig.seen("usage-session-complete").empty(); }, 15s));
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));

  // The windows hear the session from its press to its end, in this order.
  auto seen = rig.seen();
  std::erase_if(seen, [](const Seen& s) { return s.event == "usage-session-complete" || s.event == "asr-transcript"; });
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {"start-recording", {{"command", false}, {"follow_up", false}, {"session_id", 1}, {"translate_to", nullptr}}},
                      {"stream-reset", {{"session_id", 1}}},
                      {"stop-and-process", {{"session_id", 1}}},
                      {"stream-reset", {{"session_id", 1}}},
                      {"stream-reset", {{"session_id", 1}}},  // the transcript is final
                      {"dictation-pasted", {{"session_id", 1}}},
                      {"command-mode-working", {{"active", false}}},
                      {"paste-complete", {{"session_id", 1}}},
                  }));

  // One cleanup request, its members in byte order, with the session's context.
  const auto requests = rig.cloud().cleanup_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = json::parse(requests[0].body);
  EXPECT_EQ(body.dump(), requests[0].body);  // the parser's order is the byte order of the keys
  EXPECT_EQ(body["transcript"], "hello world");
  EXPECT_EQ(body["context"], (json{{"sessionId", "1"}, {"targetApp", TARGET_APP}, {"timeoutMs", 4000},
                                   {"trigger", "desktop"}}));

  // The cleaned text went to the frontmost application, and the history keeps it.
  EXPECT_TRUE(testkit::eventually([&] { return rig.pastes_typed() == 1; }, 5s));
  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].mode, "dictate");
  EXPECT_EQ(history[0].text, "Hello, world.");
  EXPECT_EQ(history[0].app_name, std::optional<std::string>(TARGET_APP));
  EXPECT_TRUE(history[0].pasted);
  EXPECT_EQ(rig.sounds(), (std::vector<std::string>{"start.wav", "stop.wav", "success.wav"}));

  // The usage record reached the account with two words and the cleanup's outcome.
  const auto usage = rig.seen("usage-session-complete");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].payload["words"], 2);
  EXPECT_EQ(usage[0].payload["app_name"], TARGET_APP);

  // The timing summary runs from the press to the end of the paste, without the words.
  ASSERT_TRUE(testkit::eventually([&] { return out.text().find("[DictationTiming] session=1 ") != std::string::npos; }, 5s));
  for (const auto& line : out.lines()) {
    EXPECT_EQ(line.find("hello world"), std::string::npos) << line;
    EXPECT_EQ(line.find("Hello, world."), std::string::npos) << line;
    if (line.find("[DictationTiming] session=1 ") == std::string::npos) continue;
    EXPECT_NE(line.find(" outcome=ok "), std::string::npos) << line;
    EXPECT_NE(line.find(" delivery=paste_text "), std::string::npos) << line;
    EXPECT_NE(line.find(" hotkey_received_ms=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" paste_complete_ms="), std::string::npos) << line;
    // The usage step keeps the record open until the account answered.
    EXPECT_NE(line.find(" usage_accepted=true "), std::string::npos) << line;
    EXPECT_NE(line.find(" usage_record_complete_ms="), std::string::npos) << line;
    EXPECT_NE(line.find(" clipboard_write_ms="), std::string::npos) << line;
  }
}

// What the cleanup service answers decides what is pasted, and the usage
// record carries the cleanup's outcome.
struct CleanupCase {
  const char* name;
  json settings;
  testkit::ScriptedReply reply;
  std::string pasted;
  std::string outcome;
  std::optional<std::string> failure;
};

class RoadCleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(RoadCleanupTest, TheCleanupAnswerDecidesWhatIsPasted) {
  const auto& c = GetParam();
  RoadRig rig(c.settings);
  rig.cloud().enqueue_cleanup(c.reply);
  rig.dictate();
  ASSERT_TRUE(rig.wait_for("dictation-pasted", {{"session_id", 1}}));
  EXPECT_EQ(rig.history().at(0).text, c.pasted);
  ASSERT_TRUE(testkit::eventually([&] { return !rig.cloud().usage_records().empty(); }, 10s));
  const auto record = rig.cloud().usage_records().at(0).value("metadata", json::object());
  EXPECT_EQ(record.value("cleanup_outcome", ""), c.outcome) << record.dump();
  if (c.failure) {
    EXPECT_EQ(record.value("cleanup_failure", ""), *c.failure) << record.dump();
  } else {
    EXPECT_FALSE(record.contains("cleanup_failure")) << record.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RoadCleanupTest,
    ::testing::Values(
        CleanupCase{"slower_than_the_budget", {{"finalCleanupTimeoutMs", 1000}},
                    delayed(testkit::cleanup_reply::text("Too late."), 3s), "hello world", "failed_raw_fallback",
                    "client_timeout_1000ms"},
        CleanupCase{"a_fallback_reply", json::object(), fallback("hello world.", "raw_transcript"), "hello world.",
                    "raw_transcript", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoadTest, ATranslationThatFailsOffersTheOriginalOnlyForItsSession) {
  RoadRig rig(json{{"translationTargetLanguage", "pt-BR"}});
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::empty());
  rig.dictate(HotkeyKind::Translate);
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_EQ(rig.seen("start-recording").at(0).payload,
            (json{{"command", false}, {"follow_up", false}, {"session_id", 1}, {"translate_to", "Portuguese"}}));
  EXPECT_EQ(rig.cleanup_bodies().at(0)["context"]["trigger"], "desktop-translate");
  EXPECT_EQ(rig.seen("speech-recovery"),
            (std::vector<Seen>{{"speech-recovery", {{"sessionId", 1},
                                                    {"message", "Couldn't translate, so nothing was pasted."},
                                                    {"action", "Copy original"}}}}));
  EXPECT_TRUE(rig.seen("dictation-pasted").empty());
  EXPECT_EQ(rig.pastes_typed(), 0u);

  // The overlay's button copies the original for session 1 and for no other.
  auto page = rig.shell().page("main");
  ASSERT_TRUE(page);
  auto other = page->invoke("copy_speech_recovery", {{"sessionId", 2}});
  ASSERT_TRUE(other);
  EXPECT_FALSE((*other)["ok"].get<bool>());
  EXPECT_NE(other->dump().find("That text is no longer available."), std::string::npos) << other->dump();
  auto own = page->invoke("copy_speech_recovery", {{"sessionId", 1}});
  ASSERT_TRUE(own);
  EXPECT_TRUE((*own)["ok"].get<bool>()) << own->dump();
  EXPECT_EQ(rig.pasteboard_text(), std::optional<std::string>("hello world"));

  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].mode, "translate");
  EXPECT_FALSE(history[0].pasted);
  EXPECT_EQ(history[0].reason, std::optional<std::string>("Translation failed"));

  // The next accepted press clears the offer.
  rig.press(HotkeyKind::Dictation);
  EXPECT_FALSE(dictation::copy_speech_recovery(rig.app(), 1));
  rig.release();
}

TEST(RoadTest, AnUnpluggedMicrophoneKeepsTheWordsAndHoldsPressesUntilTheKeyIsLetGo) {
  RoadRig rig;
  testkit::SpeechScript script;
  script.on_open = {testkit::SpeechStep::session_started()};
  script.after_chunks = {{1, {testkit::SpeechStep::committed("so far")}}};
  rig.speech().set_script(script);
  rig.cloud().set_cleanup_responder(
      [](const json& request) { return testkit::cleanup_reply::text(request["transcript"].get<std::string>()); });
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.transcript_of(1) == "so far"; }, 10s));
  EXPECT_EQ(rig.sim().audio().inject_error(platform::StreamErrorKind::DeviceUnavailable), 1u);

  ASSERT_TRUE(rig.wait_for("offline-notice", "Microphone disconnected. Kept what you said so far."));
  ASSERT_TRUE(rig.wait_for("dictation-pasted", {{"session_id", 1}}));
  EXPECT_EQ(rig.history().at(0).text, "so far");

  // Pressed again before the key was let go: nothing starts.
  rig.press(HotkeyKind::Dictation);
  EXPECT_EQ(rig.seen("start-recording").size(), 1u);
  // Let go, then pressed: a new session.
  rig.release();
  rig.press(HotkeyKind::Dictation);
  EXPECT_EQ(rig.seen("start-recording").size(), 2u);
  rig.release();
}

// The microphone goes away and the application exits while the loss is being
// handled: the exit waits for that handling (which speaks to the
// application) instead of leaving it to run on against an application gone.
TEST(RoadTest, AnExitWaitsForTheHandlingOfALostMicrophone) {
  // Before the rig, which the listener below may outlive on a failed assertion.
  std::mutex mu;
  std::condition_variable cv;
  bool let_go = false;
  std::atomic<bool> held{false};
  RoadRig rig;
  // The handling announces the loss to the windows, and is held there.
  rig.app().listen("offline-notice", [&](const json&) {
    held = true;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return let_go; });
  });
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Dictation);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  EXPECT_EQ(rig.sim().audio().inject_error(platform::StreamErrorKind::DeviceUnavailable), 1u);
  ASSERT_TRUE(testkit::eventually([&] { return held.load(); }, 10s));

  std::atomic<bool> gone{false};
  std::thread quitting([&] {
    rig.quit();
    gone = true;
  });
  EXPECT_FALSE(testkit::eventually([&] { return gone.load(); }, 1s)) << "the application went while the loss was handled";
  {
    std::lock_guard<std::mutex> lock(mu);
    let_go = true;
  }
  cv.notify_all();
  quitting.join();
  EXPECT_TRUE(gone.load());
}

TEST(RoadTest, APasteThePasteboardRefusesIsAFailureWithTheTextKept) {
  RoadRig rig;
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  rig.sim().pasteboard().refuse_type("public.utf8-plain-text", true);
  rig.dictate();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_TRUE(rig.seen("dictation-pasted").empty());
  EXPECT_EQ(rig.seen("speech-recovery"),
            (std::vector<Seen>{{"speech-recovery", {{"sessionId", 1},
                                                    {"message", "Couldn't paste, so nothing was inserted."},
                                                    {"action", "Copy original"}}}}));
  EXPECT_EQ(rig.pastes_typed(), 0u);
  EXPECT_EQ(rig.sounds(), (std::vector<std::string>{"start.wav", "stop.wav"}));
  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Hello, world.");
  EXPECT_FALSE(history[0].pasted);
  EXPECT_TRUE(rig.cloud().usage_records().empty());
}

// A desktop where nothing can type keys (a Wayland session without a virtual
// keyboard or the portal's): the simulation with keys that always fail so.
std::shared_ptr<platform::Desktop> desktop_without_paste_keys() {
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  platform::DesktopParts parts = sim->parts(host::runtime_clock());
  parts.sim = sim;
  parts.key_events = platform::no_paste_keys("nothing types keys here");
  return std::make_shared<platform::Desktop>(std::move(parts));
}

TEST(RoadTest, WhereNoKeysCanBeTypedTheTextStaysOnTheClipboardAndThePillSaysHowToPasteIt) {
  RoadRig rig(json::object(), desktop_without_paste_keys());
  rig.sim().pasteboard().set_string("words copied earlier", "public.utf8-plain-text");
  rig.cloud().enqueue_cleanup(testkit::cleanup_reply::text("Hello, world."));
  rig.dictate();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_EQ(rig.seen("dictation-copied"),
            (std::vector<Seen>{{"dictation-copied", {{"session_id", 1}, {"keys", "Ctrl+V"}}}}));
  EXPECT_TRUE(rig.seen("dictation-pasted").empty()) << "never \"Pasted\"";
  EXPECT_TRUE(rig.seen("speech-recovery").empty());
  // Past the time a paste gives the clipboard back: the words are still there to paste.
  std::this_thread::sleep_for(text::paste::RESTORE_AFTER + 200ms);
  EXPECT_EQ(rig.pasteboard_text(), "Hello, world.");
  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Hello, world.");
  EXPECT_FALSE(history[0].pasted);
}

TEST(RoadTest, TheHotkeyCommandPressesReleasesAndTogglesARoleOnce) {
  RoadRig rig;
  auto& app = rig.app();
  const auto started = [&] { return rig.seen("start-recording").size(); };
  const auto stopped = [&] { return rig.seen("stop-and-process").size(); };
  EXPECT_FALSE(dictation::handle_hotkey_command(app, "dictation", "hold"));
  EXPECT_FALSE(dictation::handle_hotkey_command(app, "meeting", "press"));

  // A release of a role not held does nothing; a held key the desktop repeats presses once.
  const size_t first = rig.connections();
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "release"));
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "press"));
  ASSERT_TRUE(testkit::eventually([&] { return started() == 1; }, 10s));
  ASSERT_TRUE(rig.wait_for_audio(first + 1));
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "press"));
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "release"));
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_EQ(started(), 1u);
  EXPECT_EQ(stopped(), 1u);

  // GNOME's shortcuts run only on the press: one toggle starts, the next finishes.
  const size_t before = rig.connections();
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "toggle"));
  ASSERT_TRUE(testkit::eventually([&] { return started() == 2; }, 10s));
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  ASSERT_TRUE(dictation::handle_hotkey_command(app, "dictation", "toggle"));
  ASSERT_TRUE(testkit::eventually([&] { return stopped() == 2; }, 10s));
}

}  // namespace
