// Meeting notes jobs against the loopback maker API: the command's refusals,
// the request, the stored notes and title, the failures kept as the job's
// error, one job per meeting, and a job that stays its owner's.
#include "meeting_notes/summary_job.h"

#include "meeting_notes/cloud_meetings.h"
#include "notes_app.h"
#include "support/captured_stderr.h"
#include "support/held_replies.h"

namespace {

using namespace notestest;

// A reply that needs cleaning up: the title carries outer spaces and quotes, and the refs hold
// repeats and a 7 although the fixture's transcript has just two turns, 0 and 1. Tests that
// compare titles expect the cleaned form, so changing this title means changing them too.
const json NOTES = {
    {"title", "  \"Pricing for the spring launch\"  "},
    {"overview", "{s1} proposed a price."},
    {"highlights", json::array({{{"text", "Forty euros."}, {"refs", {1, 1, 7, 0, 1}}}})},
    {"decisions", json::array()},
};

TEST(SummaryJobTest, TheCommandRefusesWhatItCannotSummarize) {
  NotesApp app;
  auto none = app.meeting("Empty");
  // One turn has no text and the other only whitespace, so a transcript counts as empty by what
  // its turns say, not by how many there are.
  none.turns = {{"s1", 0, 1, std::nullopt}, {"s2", 1, 2, "  \t"}};
  const std::string empty = app.add(none);
  const std::string busy = app.add(app.meeting("Importing"));
  // The mark is kept in a local so that it is still held when the loop below asks for this
  // meeting.
  auto mark = app.store().mark_busy(busy);
  struct Row {
    const char* name;
    std::string id;
    std::string error;
  };
  // A malformed id gets the same answer as an unknown one, so a path such as "../x" is turned down
  // as a meeting that doesn't exist.
  const Row rows[] = {
      {"no transcript", empty, "There's no transcript to summarize yet."},
      {"being imported", busy, "Wait for the transcript to finish first."},
      {"unknown", "00000000-0000-4000-8000-999999999999", "Unknown meeting."},
      {"malformed id", "../x", "Unknown meeting."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app.error("meeting_summarize", {{"id", row.id}}), row.error);
  }
  // start_summary from the recorder or importer does nothing for an empty transcript.
  meeting_notes::start_summary(app.app(), ALICE, empty);
  EXPECT_FALSE(app.notes().summaries.find(empty));
  app.gateway().clear();
  // The same meeting was refused above for its empty transcript. With the session cleared the
  // answer changes, which shows that sign-in is checked before the transcript.
  EXPECT_EQ(app.error("meeting_summarize", {{"id", empty}}), "Sign in to use Meetings.");
  // Counts over the whole test: neither the refused commands nor the direct start_summary call
  // reached the service.
  EXPECT_EQ(app.cloud().server().request_count(), 0u);
}

TEST(SummaryJobTest, CloudNotesAreRequestedNormalisedStampedAndSavedWithTheTitle) {
  NotesApp app;
  auto link = app.meeting("Imported link");
  link.source = "link";
  link.source_url = "https://video.example/watch?v=1";
  link.source_channel = "Pricing Weekly";
  // The two engines differ on purpose: the notes are still requested from the cloud although the
  // meeting's own engine is "local".
  link.summary_engine = "cloud";
  link.engine = "local";
  const std::string id = app.add(link);
  // Holds the reply until release(), so the running state below can be read without racing the
  // job. It has to be in place before the command starts the job.
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/summarize");
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump()});
  // Listening starts before the command; otherwise the event for the job's start could be missed
  // and the count at the end would fall short.
  app.page_client().listen("meeting-updated");

  // The command answers null while the reply is still held, so it starts the job and does not wait
  // for the notes.
  EXPECT_TRUE(app.ok("meeting_summarize", {{"id", id}}).is_null());
  const json running = app.ok("meeting_get", {{"id", id}});
  EXPECT_EQ(running["summarizing"], true);
  EXPECT_TRUE(running["summaryError"].is_null());
  held.release();
  ASSERT_TRUE(app.job_ended(id));

  const auto sent = app.cloud().server().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/meetings/summarize");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer cap-alice");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Compared as text, which works because nlohmann's default object sorts its keys. A missing
  // description and an unnamed speaker go out as null, times keep their decimal point, and the
  // link's source_url is not part of the request.
  EXPECT_EQ(sent[0].body,
            R"({"source":{"channel":"Pricing Weekly","description":null},)"
            R"("speakers":[{"id":"s1","name":"Ines"},{"id":"s2","name":null}],"title":"Imported link",)"
            R"("turns":[{"end":2.0,"speakerId":"s1","start":0.0,"text":"Let's set the price."},)"
            R"({"end":4.0,"speakerId":"s2","start":2.0,"text":"Forty euros."}]})");

  auto saved = app.record(id);
  ASSERT_TRUE(saved && saved->summary);
  EXPECT_EQ(saved->title, "Pricing for the spring launch");
  // The title from the notes has replaced "Imported link", and the flag is off afterwards; the
  // second run below shows the title staying put.
  EXPECT_FALSE(saved->auto_title);
  EXPECT_EQ(saved->summary->title, "Pricing for the spring launch");
  EXPECT_EQ(saved->summary->engine, "cloud");
  EXPECT_GT(saved->summary->created_at_ms, 0u);
  ASSERT_EQ(saved->summary->highlights.size(), 1u);
  // Refs keep their first appearance and must point at a turn: of 1, 1, 7, 0, 1 the first 1 stays,
  // its repeat goes, 7 is past the two turns, 0 stays and the last 1 is a repeat again, leaving 1,
  // 0.
  EXPECT_EQ(saved->summary->highlights[0].refs, (std::vector<uint64_t>{1, 0}));
  EXPECT_FALSE(app.job_error(id));
  EXPECT_EQ(app.ok("meeting_get", {{"id", id}})["summarizing"], false);
  int updates = 0;
  while (updates < 2 && app.page_client().next_event(10s)) ++updates;
  EXPECT_EQ(updates, 2) << "one when the job starts, one when the notes are saved";

  // Later notes leave the title alone; a reply {} is notes with nothing in them.
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply::json(200, json::object()));
  app.ok("meeting_summarize", {{"id", id}});
  ASSERT_TRUE(app.job_ended(id));
  saved = app.record(id);
  EXPECT_EQ(saved->title, "Pricing for the spring launch");
  // An empty overview also proves that the second reply replaced the first notes, whose overview
  // was "{s1} proposed a price."
  EXPECT_EQ(saved->summary->overview, "");
}

TEST(SummaryJobTest, FailedRepliesBecomeTheJobsErrorAndTryAgainClearsIt) {
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string error;
    bool times_out = false;  // the budget is run out on the App's clock once the request is in
  };
  // Only a message nested under "error" is shown to the user. Other failed replies, and no reply
  // in time, give the connection text, while a 200 whose body is not JSON or has a title of the
  // wrong type gives the text about an unexpected summary.
  const std::vector<Row> rows = {
      {"error.message", ScriptedReply::json(500, {{"error", {{"message", "Quota"}}}}), "Quota"},
      {"message at the top", ScriptedReply::json(429, {{"message", "Slow down"}}),
       "Couldn't reach Sorvane. Check your connection and try again."},
      {"not JSON", ScriptedReply::text(502, "text/html", "<h1>Bad gateway</h1>"),
       "Couldn't reach Sorvane. Check your connection and try again."},
      {"200 not JSON", ScriptedReply::text(200, "text/plain", "notes"), "Sorvane returned an unexpected summary."},
      {"200 wrong type", ScriptedReply::json(200, {{"title", 7}}), "Sorvane returned an unexpected summary."},
      {"no answer in time", ScriptedReply{.body = "{}", .delay = 60s},
       "Couldn't reach Sorvane. Check your connection and try again.", true},
  };
  NotesApp app;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = app.add(app.meeting(row.name));
    const std::string before = testkit::read_file(app.folder(id) / "meeting.json");
    app.cloud().server().enqueue("POST", "/v1/meetings/summarize", row.reply);
    // The server is shared by all rows and its count keeps growing, so the wait below is for one
    // request more than this row started with.
    const size_t asked = app.cloud().server().request_count();
    app.ok("meeting_summarize", {{"id", id}});
    if (row.times_out) {
      // The clock may move only once the request has arrived, so that the 3 s run out while the
      // job waits for its answer. The reply's 60 s delay keeps the server from answering first.
      ASSERT_TRUE(app.cloud().server().wait_for_requests(asked + 1, 10s));
      app.clock_->advance(3s);
    }
    ASSERT_TRUE(app.job_ended(id));
    EXPECT_EQ(app.job_error(id), std::optional<std::string>(row.error));
    EXPECT_EQ(app.ok("meeting_get", {{"id", id}})["summaryError"], row.error);
    EXPECT_EQ(testkit::read_file(app.folder(id) / "meeting.json"), before) << "a failed job leaves the record";
  }

  // Try again: the error goes at once, and the new job's notes are kept.
  const std::string id = app.add(app.meeting("Again"));
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply::json(500, {{"error", {{"message", "Quota"}}}}));
  app.ok("meeting_summarize", {{"id", id}});
  ASSERT_TRUE(app.job_ended(id));
  // Set up after the first job has ended, so it is the retry's reply that is held and the cleared
  // error can be seen while that job still runs.
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/summarize");
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump()});
  app.ok("meeting_summarize", {{"id", id}});
  const json again = app.ok("meeting_get", {{"id", id}});
  EXPECT_TRUE(again["summaryError"].is_null());
  EXPECT_EQ(again["summarizing"], true);
  held.release();
  ASSERT_TRUE(app.job_ended(id));
  EXPECT_FALSE(app.job_error(id));
  EXPECT_TRUE(app.record(id)->summary);
}

TEST(SummaryJobTest, OneJobRunsPerMeetingAndASecondStartIsDropped) {
  NotesApp app;
  const std::string id = app.add(app.meeting("Once"));
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/summarize");
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump()});
  // A marker reply: were a second job to run, it would take this one and the title would become
  // "Second".
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply::json(200, {{"title", "Second"}}));
  EXPECT_TRUE(app.ok("meeting_summarize", {{"id", id}}).is_null());
  // Dropping the repeat is not an error to the caller; it gets the same null as the command that
  // started the job.
  EXPECT_TRUE(app.ok("meeting_summarize", {{"id", id}}).is_null());
  meeting_notes::start_summary(app.app(), ALICE, id);
  held.release();
  ASSERT_TRUE(app.job_ended(id));
  EXPECT_EQ(app.cloud().server().request_count(), 1u);
  EXPECT_EQ(app.record(id)->summary->title, "Pricing for the spring launch");
}

TEST(SummaryJobTest, AJobStaysItsOwnersWhenAnotherUserSignsIn) {
  NotesApp app;
  // Bob signed in meanwhile: the request is not made on his capability.
  const std::string before_call = app.add(app.meeting("Before the call"));
  app.sign_in(BOB);
  meeting_notes::start_summary(app.app(), ALICE, before_call);
  ASSERT_TRUE(app.job_ended(before_call));
  // start_summary returns nothing, so the refusal is read from the job itself, kept under the
  // meeting's id.
  EXPECT_EQ(app.job_error(before_call), std::optional<std::string>("Sign in again to use Meetings in the cloud."));
  EXPECT_EQ(app.cloud().server().request_count(), 0u);

  // Bob signed in during the call: the notes are not saved.
  app.sign_in(ALICE);
  const std::string during = app.add(app.meeting("During the call"));
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/summarize");
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump()});
  app.ok("meeting_summarize", {{"id", during}});
  // Waits until Alice's request is at the server. If Bob signed in earlier, this would repeat the
  // case above, in which no request is made.
  ASSERT_TRUE(held.wait_held(1));
  app.sign_in(BOB);
  held.release();
  ASSERT_TRUE(app.job_ended(during));
  EXPECT_EQ(app.job_error(during), std::optional<std::string>("Sign in again to use Meetings in the cloud."));
  EXPECT_FALSE(app.record(during)->summary);
}

TEST(SummaryJobTest, NotesThatCannotBeSavedAreToldUnlessTheMeetingWasDeleted) {
  NotesApp app;
  const std::string deleted = app.add(app.meeting("Deleted"));
  const std::string locked = app.add(app.meeting("Unwritable"));
  testkit::HeldReplies held(app.cloud().server(), "/v1/meetings/summarize");
  // Both replies are the same, so it doesn't matter which of the two jobs reaches the server
  // first.
  for (int k = 0; k < 2; ++k) {
    app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump()});
  }
  testkit::CapturedStderr err;
  app.ok("meeting_summarize", {{"id", deleted}});
  app.ok("meeting_summarize", {{"id", locked}});
  // Both jobs must be past their request before the folders are changed, so that the trouble is
  // met when saving and not when the job reads the meeting.
  ASSERT_TRUE(held.wait_held(2));
  std::filesystem::remove_all(app.folder(deleted));
  // The store writes beside the record first: a folder in that place makes the write fail.
  std::filesystem::create_directories(app.folder(locked) / "meeting.json.tmp" / "x");
  held.release();
  ASSERT_TRUE(app.job_ended(deleted));
  ASSERT_TRUE(app.job_ended(locked));

  EXPECT_FALSE(app.job_error(deleted));
  // With the meeting gone there is no one to show an error to, so the job keeps none and the
  // reason goes to stderr, polled here until it appears.
  EXPECT_TRUE(testkit::eventually([&] {
    return err.text().find("[Meetings] Couldn't save the summary: Unknown meeting.\n") != std::string::npos;
  }));
  auto error = app.job_error(locked);
  ASSERT_TRUE(error);
  // rfind with position 0 is a "starts with" check; the text after the prefix is left open.
  EXPECT_EQ(error->rfind("Couldn't save the summary: ", 0), 0u) << *error;
  EXPECT_EQ(app.ok("meeting_get", {{"id", locked}})["summaryError"], *error);
}

}  // namespace

namespace {

TEST(SummaryJobExitTest, TheProgramsExitGivesUpAJobThatWaitsForTheMakerApi) {
  // The 60 s budget and the 50 s delay both lie far beyond the 8 s allowed below, so an exit
  // within that limit can only come from giving the wait up.
  NotesApp app(20s, /*cloud_budget=*/60s);
  const std::string id = app.add(app.meeting("Slow service"));
  app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply{.body = NOTES.dump(), .delay = 50s});
  app.ok("meeting_summarize", {{"id", id}});
  ASSERT_TRUE(app.cloud().server().wait_for_requests(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  app.exit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(app.notes().work.running(), 0u) << "the job ended before the application";
  EXPECT_FALSE(app.record(id)->summary);
  // Nothing new starts once the application is gone.
  meeting_notes::start_summary(app.app(), ALICE, id);
  EXPECT_EQ(app.notes().work.running(), 0u);
}

}  // namespace
