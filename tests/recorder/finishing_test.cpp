// How a recording finishes, through the page's commands with the program's
// own capture: a cloud recording is transcribed again whole by the loopback
// maker API, its speakers named from what the recording saw, and the slot
// kept until then; a failed or empty cloud answer keeps the live transcript.
#include <gtest/gtest.h>

#include "recorder/capture_app.h"
#include "recorder/recording.h"
#include "recorder/texts.h"
#include "support/eventually.h"
#include "support/held_replies.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using testkit::CaptureApp;

constexpr const char* TRANSCRIBE = "/v1/meetings/transcribe";

// The finishing's events, up to and with "import-finished": {"event", "payload"} each.
std::vector<json> finishing_events(CaptureApp& app) {
  std::vector<json> seen;
  const platform::TimeLimit limit(nullptr, 30s);
  while (!limit.passed()) {
    auto text = app.page_client().next_event_text(limit.left());
    if (!text) break;
    auto event = json::parse(*text);
    if (event["event"] != "import-progress" && event["event"] != "import-finished") continue;
    seen.push_back({{"event", event["event"]}, {"payload", event["payload"]}});
    if (event["event"] == "import-finished") break;
  }
  return seen;
}

size_t requests_to(CaptureApp& app, const std::string& path) {
  size_t n = 0;
  for (const auto& r : app.cloud_api().server().requests()) n += r.path == path ? 1 : 0;
  return n;
}

// What the live transcript had stored by the stop: a paragraph of the user's.
void live_turn(CaptureApp& app, const std::string& id) {
  ASSERT_TRUE(app.app().state<meetings::MeetingStore>()->update(CaptureApp::USER, id, [](meetings::Meeting& m) {
    m.turns.push_back({"s1", 0.0, 1.0, std::string("Live words.")});
  }));
}

void add_sightings(CaptureApp& app, const std::vector<recorder::Sighting>& list) {
  auto sightings = app.app().state<recorder::RecorderState>()->with_slot([](auto& slot) { return slot->sightings; });
  std::lock_guard lock(sightings->mu);
  sightings->list.insert(sightings->list.end(), list.begin(), list.end());
}

TEST(FinishingTest, ACloudRecordingIsTranscribedWholeItsSpeakersNamedAndTheNextStartWaitsForIt) {
  // The microphone speaks for the first second only; the computer's audio plays throughout.
  CaptureApp app({.tone_seconds = 1, .cloud = true, .settings = {{"meetingAudioRetention", "none"}}});
  app.page_client().listen("import-progress");
  app.page_client().listen("import-finished");
  const json cloud = {{"speakers", {"spk_1", "spk_0", "spk_2"}},
                      {"turns",
                       {{{"speakerId", "spk_0"}, {"start", 0.0}, {"end", 1.0}, {"text", "Hello."}},
                        {{"speakerId", "spk_1"}, {"start", 1.0}, {"end", 2.0}, {"text", "Hi, Ana here."}},
                        {{"speakerId", "spk_2"}, {"start", 2.0}, {"end", 3.0}, {"text", "Omar."}}}}};
  // Held back until the test lets it go, so that a start meanwhile meets the finishing recording.
  testkit::HeldReplies held(app.cloud_api().server(), TRANSCRIBE);
  app.cloud_api().server().enqueue("POST", TRANSCRIBE, testkit::ScriptedReply::json(200, cloud));

  const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
  // Live paragraphs: Ana's names the cloud's second speaker; "You" and "Others" name nobody.
  ASSERT_TRUE(app.app().state<meetings::MeetingStore>()->update(CaptureApp::USER, id, [](meetings::Meeting& m) {
    m.speakers.push_back({"s3", std::string("Ana")});
    m.turns = {{"s1", 0.0, 1.0, std::string("Hello.")},
               {"s3", 1.0, 2.0, std::string("Hi, Ana here.")},
               {"s2", 2.0, 3.0, std::string("Omar.")}};
  }));
  // Omar read on screen while the third speaker talks; "Dana", read mostly while the microphone
  // spoke, is the user's own name and names nobody else (it would tie with Omar otherwise).
  add_sightings(app, {{"Dana", 0.2, false}, {"Dana", 0.5, false}, {"Dana", 0.8, false}, {"Dana", 2.6, false},
                      {"Omar", 2.5, false}});
  for (int k = 0; k < 30; ++k) app.tick();
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);

  // During the cloud pass the slot stays taken, and a start says why.
  ASSERT_TRUE(held.wait_held(1, 20s));
  EXPECT_EQ(app.error("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}}),
            std::string(recorder::texts::STILL_FINISHING));
  EXPECT_EQ(app.record(id)->status, "transcribing");
  EXPECT_EQ(app.ok("meeting_recorder_active"), nullptr);
  held.release();

  const auto events = finishing_events(app);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["payload"], (json{{"meetingId", id}, {"phase", "preparing"}, {"doneSeconds", 0},
                                             {"durationSeconds", 3}, {"paused", false}}));
  EXPECT_EQ(events.back(), (json{{"event", "import-finished"}, {"payload", {{"meetingId", id}, {"outcome", "done"}}}}));
  std::vector<std::string> phases;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& p = events[i]["payload"];
    EXPECT_EQ(events[i]["event"], "import-progress");
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
  }
  // A recording this short may go up in one piece, so "uploading" need not show; where it
  // does, it sits between the two (taking it out leaves two phases only then).
  std::erase(phases, "uploading");
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "cloud"}));
  EXPECT_EQ(events[events.size() - 2]["payload"]["doneSeconds"], 3);

  const auto sent = app.cloud_api().server().requests();
  const auto request = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.path == TRANSCRIBE; });
  EXPECT_NE(request->query.find("filename=upload.flac"), std::string::npos) << request->query;
  EXPECT_NE(request->query.find("duration=3"), std::string::npos) << request->query;

  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->status_message, std::nullopt);
  EXPECT_EQ(record->duration_seconds, 3.0);
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"spk_1", "Ana"}, {"spk_0", "You"}, {"spk_2", "Omar"}}));
  ASSERT_EQ(record->turns.size(), 3u);
  EXPECT_EQ(record->turns[1].speaker_id, "spk_1");
  EXPECT_FALSE(fs::exists(app.folder(id) / "upload.flac"));
  // Then the notes start and the retention ("none") takes the finished recording's audio.
  EXPECT_TRUE(testkit::eventually([&] { return requests_to(app, "/v1/meetings/summarize") == 1; }, 20s));
  EXPECT_TRUE(testkit::eventually([&] { return !fs::exists(app.folder(id) / "audio.wav"); }, 20s));

  // The slot is free again.
  EXPECT_FALSE(recorder::is_active(app.app()));
  const json next = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
  EXPECT_TRUE(next.is_object() && next["meetingId"] != id) << next;
}

TEST(FinishingTest, WithoutTheComputersAudioNoCloudSpeakerIsTakenForTheUser) {
  // The microphone alone is loud in every frame; that says nothing about who is who.
  CaptureApp app({.computer_audio = false, .cloud = true});
  const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
  for (int k = 0; k < 40; ++k) app.tick();
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 20s));
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s1", std::nullopt}, {"s2", std::nullopt}}));
  EXPECT_EQ(record->turns.size(), 2u);
}

TEST(FinishingTest, TheLiveTranscriptStaysWhenTheCloudFailsOrFindsNoWordsAndAShortRecordingIsNotSent) {
  struct Row {
    const char* name;
    std::optional<testkit::ScriptedReply> reply;
    int ticks;
    std::optional<std::string> message;
  };
  const std::string kept = " This is the live transcript.";
  const Row rows[] = {
      {"the service fails", testkit::ScriptedReply::json(500, {{"error", {{"message", "Service overloaded."}}}}), 15,
       "Speakers weren't separated: Service overloaded." + kept},
      {"no turns come back", testkit::ScriptedReply::json(200, {{"speakers", json::array()}, {"turns", json::array()}}),
       15, "Speakers weren't separated: The cloud transcript came back without words." + kept},
      {"half a second", std::nullopt, 5, std::nullopt},
  };
  CaptureApp app({.cloud = true});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.reply) app.cloud_api().server().enqueue("POST", TRANSCRIBE, *row.reply);
    const size_t sent_before = requests_to(app, TRANSCRIBE);
    const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
    live_turn(app, id);
    for (int k = 0; k < row.ticks; ++k) app.tick();
    EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
    ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 20s));
    const auto record = app.record(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "ready");
    EXPECT_EQ(record->status_message, row.message);
    EXPECT_EQ(record->duration_seconds, row.ticks / 10.0);
    EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s1", "You"}, {"s2", "Others"}}));
    ASSERT_EQ(record->turns.size(), 1u);
    EXPECT_EQ(record->turns[0].text, "Live words.");
    EXPECT_EQ(requests_to(app, TRANSCRIBE), sent_before + (row.reply ? 1 : 0));
    EXPECT_FALSE(fs::exists(app.folder(id) / "upload.flac"));
    EXPECT_TRUE(fs::exists(app.folder(id) / "audio.wav"));
  }
}

TEST(FinishingTest, QuittingDuringTheCloudPassGivesItUpAndKeepsTheLiveTranscript) {
  CaptureApp app({.cloud = true});
  // An answer that would come long after the program is gone.
  auto reply = testkit::ScriptedReply::json(200, testkit::TranscriptionService::default_transcript());
  reply.delay = 20s;
  app.cloud_api().server().enqueue("POST", TRANSCRIBE, reply);
  const std::string id = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}})["meetingId"];
  live_turn(app, id);
  for (int k = 0; k < 15; ++k) app.tick();
  EXPECT_EQ(app.ok("meeting_record_stop"), nullptr);
  ASSERT_TRUE(testkit::eventually([&] { return requests_to(app, TRANSCRIBE) == 1; }, 20s));

  app.app().exit(0);
  EXPECT_TRUE(app.wait_exit(10s));
  ASSERT_TRUE(testkit::eventually([&] { return !recorder::is_active(app.app()); }, 10s));
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->status_message,
            "Speakers weren't separated: Sorvane quit before the cloud transcript was ready. This is the live transcript.");
  ASSERT_EQ(record->turns.size(), 1u);
  EXPECT_EQ(record->turns[0].text, "Live words.");
  EXPECT_FALSE(fs::exists(app.folder(id) / "upload.flac"));
  EXPECT_TRUE(fs::exists(app.folder(id) / "audio.wav"));
}

}  // namespace
