// The dictation road on the on-device engine (a scripted one): its press
// refusals, a dictation transcribed, cleaned and pasted without the cloud,
// and an Assistant answer that allows no follow-up.
#include "road_support.h"

#include "support/fake_on_device_engine.h"

namespace {

using namespace roadtest;

TEST(RoadOnDeviceTest, PressesTheEngineCannotServeAreRefusedWithTheirMessage) {
  struct Row {
    const char* name;
    bool ready;
    json settings;
    HotkeyKind kind;
    const char* selection;  // nothing selected: nullptr
    std::string message;
  };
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
    const uint64_t epoch = rig.dictation().session.reset_epoch();
    rig.press(row.kind);
    EXPECT_TRUE(rig.wait_for("offline-notice", row.message));
    EXPECT_TRUE(rig.seen("start-recording").empty());
    EXPECT_FALSE(rig.dictation().session.is_recording_active());
    EXPECT_EQ(rig.dictation().session.reset_epoch(), epoch);  // nothing older was cancelled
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
  ASSERT_TRUE(testkit::eventually([&] { return rig.dictation().session.published_session() == 1; }, 10s));
  ASSERT_TRUE(rig.sim().audio().wait_until_played(10s));
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_GT(engine->audio_samples(1), 0u);
  EXPECT_EQ(rig.seen("dictation-pasted"), (std::vector<Seen>{{"dictation-pasted", {{"session_id", 1}}}}));
  EXPECT_EQ(rig.history().at(0).text, "Hello from the device.");
  EXPECT_TRUE(rig.cleanup_bodies().empty());
  EXPECT_TRUE(rig.cloud().usage_records().empty());
  // The figures go to the windows at once, without a record.
  const auto usage = rig.seen("usage-session-complete");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].payload["words"], 4);
}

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

}  // namespace
