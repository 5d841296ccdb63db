// Meeting notes written by the on-device model (the model-server stand-in
// behind the App's engine): a long transcript in three parts and a combine
// request, the failures that end them, and the wait for a dictation.
#include "meeting_notes/local_model.h"

#include "dictation/activity_port.h"
#include "dictation/dictation_state.h"
#include "meeting_notes/model_prompts.h"
#include "notes_app.h"
#include "offline/engine.h"
#include "support/local_workers.h"

namespace {

using namespace notestest;

// Part notes as the model writes them.
json part_notes(const std::string& title, uint64_t ref) {
  // The title is repeated in the overview and the one highlight, so a result can be traced to its
  // part: "One" gives "One overview." and "One point.". json::array around the highlight keeps the
  // list an array instead of leaving its kind to the braces.
  return {{"speakerGuesses", json::array()},
          {"title", title},
          {"overview", title + " overview."},
          {"highlights", json::array({{{"text", title + " point."}, {"refs", {ref}}}})},
          {"decisions", json::array()},
          {"actionItems", json::array()},
          {"topics", json::array()},
          {"openQuestions", json::array()}};
}

// The App with its engine ready on the stand-in for Alice.
struct LocalRig {
  explicit LocalRig(std::chrono::milliseconds dictation_wait = 20s) : app(dictation_wait) {
    // Both members exist by the time this body runs. The app is declared first, so it is built
    // before the engine root and destroyed after it.
    testkit::start_local_workers(*app.app().state<offline::EngineState>(), root, "enhanced-polished", ALICE);
  }
  // The chat completions the text worker received, oldest first.
  std::vector<json> completions() const {
    // Only completions are kept, so the counts in the tests aren't disturbed by requests to other
    // paths.
    std::vector<json> out;
    for (auto& r : root.requests()) {
      if (r["path"] == "/v1/chat/completions") out.push_back(r["body"]);
    }
    return out;
  }
  // Alice's meeting made on the device: 20 turns of about 1,000 bytes.
  std::string long_meeting() {
    auto m = app.meeting("Long");
    m.engine = "local";
    m.summary_engine = "local";
    m.turns.clear();
    // With its number, time and speaker a line takes at least 1,005 bytes, so eight lines fit in a
    // 9,000-byte chunk and nine don't. The turns fall into parts 0 to 7, 8 to 15 and 16 to 19, and
    // the scripted refs 1, 9 and 18 lie in one part each.
    for (int i = 0; i < 20; ++i) m.turns.push_back({i % 2 ? "s2" : "s1", i * 10.0, i * 10.0 + 9, std::string(990, 'a' + i % 26)});
    return app.add(m);
  }

  NotesApp app;
  testkit::EngineRoot root{testkit::EngineRoot::CurrentHome{}};
};

TEST(LocalNotesTest, ALongTranscriptIsSummarisedInThreePartsAndCombined) {
  LocalRig rig;
  const std::string id = rig.long_meeting();
  // The replies are used up in order: three parts, then the combine request. The second starts
  // with a UTF-8 byte order mark, which has to be removed before the JSON is parsed.
  rig.root.script({{"completions",
                    {testkit::completion(part_notes("One", 1).dump()),
                     testkit::completion("\xEF\xBB\xBF" + part_notes("Two", 9).dump()),
                     testkit::completion(part_notes("Three", 18).dump()),
                     testkit::completion(R"({"title":"Whole meeting","overview":"All of it."})")}}});
  rig.app.ok("meeting_summarize", {{"id", id}});
  // The command only starts the job, so everything below depends on this wait.
  ASSERT_TRUE(rig.app.job_ended(id));
  ASSERT_FALSE(rig.app.job_error(id)) << *rig.app.job_error(id);

  const auto sent = rig.completions();
  ASSERT_EQ(sent.size(), 4u);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const json& part = sent[k - 1];
    EXPECT_EQ(part["max_tokens"], 3000);
    EXPECT_EQ(part["response_format"]["type"], "json_schema");
    EXPECT_EQ(part["response_format"]["json_schema"]["schema"], meeting_notes::summary_schema());
    EXPECT_EQ(part["messages"][0]["role"], "system");
    // With several parts each overview is kept shorter; a meeting that fits in one part is asked
    // for 4 to 6 sentences.
    EXPECT_NE(part["messages"][0]["content"].get<std::string>().find("- overview: 3 to 4 sentences"),
              std::string::npos);
    const std::string user = part["messages"][1]["content"];
    EXPECT_NE(user.find("Transcript (part " + std::to_string(k) + " of 3):\n"), std::string::npos);
    // The 9,000 bytes are for transcript lines; the extra 200 leave room for the speaker block and
    // the part label.
    EXPECT_LE(user.size(), 9000u + 200u);
  }
  EXPECT_EQ(sent[3]["max_tokens"], 800);
  EXPECT_EQ(sent[3]["messages"][0]["content"], meeting_notes::COMBINE_SYSTEM_PROMPT);
  // The combine request carries no transcript, only each part's title and overview, which is why
  // "One" appears twice in a row.
  EXPECT_EQ(sent[3]["messages"][1]["content"],
            "Part 1: One One overview.\nPart 2: Two Two overview.\nPart 3: Three Three overview.");
  EXPECT_EQ(sent[3]["response_format"]["json_schema"]["schema"], meeting_notes::combine_schema());

  auto saved = rig.app.record(id);
  ASSERT_TRUE(saved && saved->summary);
  EXPECT_EQ(saved->title, "Whole meeting");
  EXPECT_EQ(saved->summary->engine, "local");
  EXPECT_EQ(saved->summary->overview, "All of it.");
  // Title and overview come from the combine reply, but the highlights are the parts' own, one
  // from each in order. Ref 18 is still the turn's number in the whole transcript, not its place
  // within part three.
  ASSERT_EQ(saved->summary->highlights.size(), 3u);
  EXPECT_EQ(saved->summary->highlights[2].refs, (std::vector<uint64_t>{18}));
  // The engine's count of running requests has to return to zero once the job is over.
  EXPECT_EQ(rig.app.app().state<offline::EngineState>()->active_requests(), 0u);
}

TEST(LocalNotesTest, AFailedPartEndsTheNotesWithItsSentence) {
  struct Row {
    const char* name;
    json steps;
    std::string error;
    std::size_t requests;
  };
  // The last column shows where the job stops. In the second row part one succeeds and part two
  // ends for the reason "length", so two requests were sent and the third never is.
  const std::vector<Row> rows = {
      {"prose before the JSON",
       {testkit::completion("Here are the notes: " + part_notes("One", 1).dump())},
       "The local model returned notes Sorvane couldn't read. Try again.", 1},
      {"cut off", {testkit::completion(part_notes("One", 1).dump()), testkit::completion("{\"title\":", "length")},
       "The local model ran out of room for this meeting.", 2},
      {"an error status", {json{{"status", 500}}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try another quality option.",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own app and engine, so leftover scripted replies and earlier requests
    // can't affect the next count.
    LocalRig rig;
    const std::string id = rig.long_meeting();
    rig.root.script({{"completions", row.steps}});
    rig.app.ok("meeting_summarize", {{"id", id}});
    ASSERT_TRUE(rig.app.job_ended(id));
    EXPECT_EQ(rig.app.job_error(id), std::optional<std::string>(row.error));
    EXPECT_EQ(rig.completions().size(), row.requests) << "later parts are not sent";
    // In the "cut off" row part one had already produced usable notes; they are dropped, not saved
    // as half a summary.
    EXPECT_FALSE(rig.app.record(id)->summary);
  }
}

TEST(LocalNotesTest, AnEngineThatCannotBeMadeReadyEndsTheJobWithItsSentence) {
  NotesApp app;  // no on-device engine set up for Alice
  auto m = app.meeting("Nothing local");
  m.summary_engine = "Cloud";  // not "cloud": made on the device
  const std::string id = app.add(m);
  app.ok("meeting_summarize", {{"id", id}});
  ASSERT_TRUE(app.job_ended(id));
  EXPECT_EQ(app.job_error(id), std::optional<std::string>("Sign in to use Meetings on this computer."));
  // A job for the device that fails does not fall back to the cloud.
  EXPECT_EQ(app.cloud().server().request_count(), 0u);
  // The direct check has its own sentence, different from the error the job ended with.
  EXPECT_EQ(meeting_notes::local_unavailable(app.app()),
            std::optional<std::string>("Local AI isn't running. Try again, or open Zoviririz to check it."));
}

TEST(LocalNotesTest, RequestsWaitWhileADictationIsUnderWayForABoundedTime) {
  LocalRig rig;
  auto m = rig.app.meeting("Short");
  m.summary_engine = "local";
  const std::string id = rig.app.add(m);
  // A short meeting fits in one part, so a single reply is enough: no combine request follows, and
  // the part's own title becomes the meeting's.
  rig.root.script({{"completions", {testkit::completion(part_notes("Short talk", 0).dump())}}});
  rig.app.dictating = true;
  rig.app.ok("meeting_summarize", {{"id", id}});
  const int seen = rig.app.dictation_checks.load();
  // Five more checks after the count was read show that the job is polling. Without this wait, the
  // empty list below could just mean that the job hadn't got that far.
  ASSERT_TRUE(testkit::eventually([&] { return rig.app.dictation_checks.load() >= seen + 5; }));
  EXPECT_TRUE(rig.completions().empty()) << "nothing is sent while the dictation runs";
  rig.app.dictating = false;
  ASSERT_TRUE(rig.app.job_ended(id));
  EXPECT_EQ(rig.completions().size(), 1u);
  EXPECT_EQ(rig.app.record(id)->title, "Short talk");
}

TEST(LocalNotesTest, ADictationThatNeverEndsHoldsTheNotesOnlyForTheWaitsBound) {
  // The bound is 50 ms here instead of the rig's 20 s, and the dictation flag is never cleared.
  LocalRig rig(50ms);
  auto m = rig.app.meeting("Stuck");
  m.summary_engine = "local";
  const std::string id = rig.app.add(m);
  rig.root.script({{"completions", {testkit::completion(part_notes("Stuck cell", 0).dump())}}});
  rig.app.dictating = true;
  rig.app.ok("meeting_summarize", {{"id", id}});
  ASSERT_TRUE(rig.app.job_ended(id));
  // Reaching the bound is no failure: the request is sent although the dictation still counts as
  // running.
  EXPECT_FALSE(rig.app.job_error(id));
  EXPECT_EQ(rig.completions().size(), 1u);
}

TEST(LocalNotesTest, ADictationIsUnderWayWhileItCapturesOrDeliversItsText) {
  NotesApp app;
  auto& session = app.app().state<dictation::DictationState>()->session;
  EXPECT_FALSE(dictation::in_progress(app.app()));
  // A delivery counts by itself, with no capture started. It is ended with the same number it
  // began with.
  session.begin_delivery(7);
  EXPECT_TRUE(dictation::in_progress(app.app()));
  session.end_delivery(7);
  EXPECT_FALSE(dictation::in_progress(app.app()));
}

}  // namespace
