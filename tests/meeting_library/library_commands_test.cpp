// The meeting library's commands over the bridge, against meeting folders the
// tests make: the list and its repairs, the opened meeting, the edits, the
// speaker merge and deleting.
#include <gtest/gtest.h>

#include <fstream>

#include "library_app.h"
#include "meeting_sync/meeting_sync.h"
#include "support/wav_fixture.h"

namespace {

using namespace librarytest;
namespace fs = std::filesystem;

// SetUp signs in this account, and the test that calls the store's create directly passes the same
// id, so its meeting turns up in the signed-in user's list.
const char* USER = "user-a";

// The ids of the next "meeting-updated" events, until `last` arrives (or 10 s pass).
std::vector<std::string> updates_until(testkit::PageClient& page, const std::string& last) {
  // The result includes `last` itself, so a one-element result shows that no other meeting was
  // announced before it. When the ten seconds run out the ids gathered so far are returned without
  // a failure; the caller's comparison has to catch that.
  std::vector<std::string> ids;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto event = page.next_event(200ms);
    // A poll that timed out gives no event, so that test has to come before the event is read.
    // Events with another name are consumed and dropped here.
    if (!event || (*event)["event"] != "meeting-updated") continue;
    ids.push_back((*event)["payload"]["id"].get<std::string>());
    if (ids.back() == last) break;
  }
  return ids;
}

// GoogleTest builds a new fixture object for each test, so meetings, busy marks and sync counts
// don't carry over from one test to the next.
class LibraryCommandsTest : public ::testing::Test {
 protected:
  // The page subscribes before a test runs its first command, so announcements made by that
  // command are there for updates_until to read.
  void SetUp() override {
    app_.sign_in(USER);
    app_.page_client().listen("meeting-updated");
  }
  LibraryApp app_;
};

TEST_F(LibraryCommandsTest, SignedOutTheListIsEmptyAndTheRestAskToSignIn) {
  // The meeting is stored while the user is still signed in. It therefore exists when the commands
  // below are refused, and its unfinished status would show if a signed-out listing repaired it.
  auto left = app_.meeting("Left over");
  left.status = "transcribing";
  const std::string id = app_.add(left);
  app_.sign_in(std::nullopt);

  EXPECT_EQ(app_.ok("meetings_list"), json::array());
  EXPECT_EQ(app_.record(id)->status, "transcribing");  // no repair without a user
  // Each entry becomes a two-element JSON array, the command's name and its arguments. The inner
  // braces become an object because they hold only pairs that start with a string.
  const json calls[] = {
      {"meeting_get", {{"id", id}}},
      {"meeting_delete", {{"id", id}}},
      {"meeting_set_title", {{"id", id}, {"title", "New"}}},
      {"meeting_set_tags", {{"id", id}, {"tags", {"a"}}}},
      {"meeting_clear_chat", {{"id", id}}},
      {"meeting_set_action_done", {{"id", id}, {"index", 0}, {"done", true}}},
      {"meeting_set_speaker_name", {{"id", id}, {"speakerId", "s1"}, {"name", "Ana"}}},
      {"meeting_dismiss_speaker_guess", {{"id", id}, {"speakerId", "s1"}}},
      {"meeting_delete_audio", {{"id", id}}},
      {"meeting_waveform", {{"id", id}}},
      {"meeting_save_audio", {{"id", id}}},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(app_.error(call[0].get<std::string>(), call[1]), "Sign in to use Meetings.") << call;
  }
  // Unlike the commands in the table, the retention pass answers null without a user instead of an
  // error.
  EXPECT_EQ(app_.ok("meetings_apply_audio_retention"), nullptr);
  // A blank title needs nobody and does nothing.
  EXPECT_EQ(app_.ok("meeting_set_title", {{"id", id}, {"title", " \u3000 "}}), nullptr);
  // U+3000 is the ideographic space, so the blank check has to know Unicode white space. Trimming
  // ASCII spaces alone would leave a title of one character.
  EXPECT_EQ(app_.record(id)->title, "Left over");
}

TEST_F(LibraryCommandsTest, TheListRepairsMeetingsAnEarlierRunLeftAndSkipsUnreadableFolders) {
  // The numbers 3000, 2000 and 1000 fix the order of the rows: the list puts the highest first,
  // which is why the checks below can go by index.
  auto left = app_.meeting("Imported, then the program quit", 3000);
  left.status = "transcribing";
  auto importing = app_.meeting("Still importing", 2000);
  importing.status = "transcribing";
  auto done = app_.meeting("Done", 1000);
  done.source = "import";
  const std::string left_id = app_.add(left), importing_id = app_.add(importing), done_id = app_.add(done);
  // The JSON stops after the colon and can't be parsed. The listing must pass over this folder and
  // still answer with the three readable meetings.
  testkit::write_file(app_.folder("00000000-0000-4000-8000-00000000ffff") / "meeting.json", "{\"id\": ");
  // A finished recording for the sweep that the list asks for.
  testkit::wav::write(app_.folder(done_id) / "audio.wav", {}, std::vector<int32_t>(1600, 0));
  // The mark stands for work still going on and lasts as long as this object. It is the one
  // difference that matters between the two "transcribing" meetings: the unmarked one is repaired,
  // the marked one is left alone.
  auto busy = app_.store()->mark_busy(importing_id);
  // Taken after the meetings are added, so the difference checked below is what the listing itself
  // asked for: one sync for one repaired record.
  const uint64_t syncs = app_.store()->sync_requests();

  const json rows = app_.ok("meetings_list");
  // This has to stop the test on a wrong size, because rows is const and indexing a const JSON
  // array past its end is undefined.
  ASSERT_EQ(rows.size(), 3u) << rows;
  EXPECT_EQ(rows[0]["id"], left_id);
  // The repair happens before the answer is built: the same call that finds the meeting unfinished
  // already reports it as stopped, and the stored record agrees.
  EXPECT_EQ(rows[0]["status"], "stopped");
  EXPECT_EQ(rows[1]["status"], "transcribing");
  EXPECT_EQ(rows[2]["status"], "ready");
  EXPECT_EQ(app_.record(left_id)->status_message, "Stopped when Sorvane quit.");
  EXPECT_EQ(app_.record(importing_id)->status, "transcribing");
  EXPECT_EQ(app_.store()->sync_requests(), syncs + 1);
  // The repaired meeting's id is the first to arrive, so neither the busy meeting nor the finished
  // one was announced ahead of it.
  EXPECT_EQ(updates_until(app_.page_client(), left_id), std::vector<std::string>{left_id});
  // The row's keys, in order.
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  // Adding a member to the row or dropping one breaks this count.
  EXPECT_EQ(keys.size(), 8u);
  // The retention pass ended by asking for a sweep, which tried the finished WAV.
  EXPECT_TRUE(testkit::eventually([&] { return app_.audio().compression.has_failed(done_id); }));
}

TEST_F(LibraryCommandsTest, AListingOnTheNewMeetingsAnnouncementLeavesItToItsCreator) {
  // A recording or an import creates its meeting ("transcribing") and
  // announces it; the page lists on the announcement, before the creator has
  // written anything more. That meeting is not one a crash left behind.
  auto made = app_.store()->create(USER, "Just started", 5000, "recording", meetings::Mode::Cloud);
  // The result carries the new record's id and its busy mark. Holding `made` keeps the mark in
  // force through the first listing.
  ASSERT_TRUE(made) << made.error().message;
  // Creating the meeting is enough to announce it; no command has run yet. Reading the event here
  // also puts the listing after the announcement, the order the test is about.
  EXPECT_EQ(updates_until(app_.page_client(), made->id), std::vector<std::string>{made->id});
  json rows = app_.ok("meetings_list");
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["status"], "transcribing");
  EXPECT_EQ(app_.record(made->id)->status, "transcribing");

  // Once its creator lets go without finishing it, the next listing repairs it.
  made->mark.release();
  made->mark.release();  // a second release changes nothing
  rows = app_.ok("meetings_list");
  // The status on disk was "transcribing" both times; releasing the mark is what lets this listing
  // turn it into "stopped".
  EXPECT_EQ(rows[0]["status"], "stopped");
}

// A record past the store's bound is left out of the list, and opening it
// answers why (the whole record would be more than the page's socket takes).
TEST_F(LibraryCommandsTest, AMeetingTooLargeToOpenSaysSoAndTheListLeavesItOut) {
  // The text alone is as long as the bound, so the record with its other members around it is sure
  // to exceed it.
  auto large = app_.meeting("Long", 2000);
  large.turns[0].text = std::string(meetings::MAX_RECORD_BYTES, 'a');
  const std::string large_id = app_.add(large), small_id = app_.add(app_.meeting("Short", 1000));
  EXPECT_EQ(app_.error("meeting_get", {{"id", large_id}}), std::string(meetings::MEETING_TOO_LARGE));
  const json rows = app_.ok("meetings_list");
  // The dump is cut to 200 characters so that a failure doesn't print a huge row.
  ASSERT_EQ(rows.size(), 1u) << rows.dump().substr(0, 200);
  EXPECT_EQ(rows[0]["id"], small_id);
  EXPECT_EQ(app_.ok("meeting_get", {{"id", small_id}})["title"], "Short");
}

// The members are checked in the frame's raw text, because their order and the literal nulls can
// be seen there. The second fragment ends with the closing brace, so audioElsewhere must come
// last.
TEST_F(LibraryCommandsTest, AnOpenedMeetingEndsWithWhatThePageShowsBesidesTheRecord) {
  auto with_audio = app_.meeting("Here");
  const std::string here_id = app_.add(with_audio);
  testkit::write_file(app_.folder(here_id) / "audio.m4a", std::string(1234, 'a'));
  auto frame = app_.page_client().invoke_text("meeting_get", {{"id", here_id}}, 10s);
  ASSERT_TRUE(frame);
  const std::string path = (app_.folder(here_id) / "audio.m4a").string();
  // The path goes through json().dump() so that quotes or backslashes in it are escaped just as in
  // the frame.
  EXPECT_NE(frame->find("\"data\":{\"id\":\"" + here_id + "\",\"title\":\"Here\","), std::string::npos) << *frame;
  EXPECT_NE(frame->find(",\"updatedAtMs\":1700000000000,\"audioPath\":" + json(path).dump() +
                        ",\"audioBytes\":1234,\"summarizing\":false,\"summaryError\":null,\"audioElsewhere\":null}"),
            std::string::npos)
      << *frame;

  // A notes job running, then failed.
  app_.notes().summaries.set(here_id, std::nullopt);
  // An entry without a text means the job is running. Setting a text ends it: summarizing turns
  // false and the text comes back as summaryError.
  EXPECT_EQ(app_.ok("meeting_get", {{"id", here_id}})["summarizing"], true);
  app_.notes().summaries.set(here_id, "The notes couldn't be written.");
  auto detail = app_.ok("meeting_get", {{"id", here_id}});
  EXPECT_EQ(detail["summarizing"], false);
  EXPECT_EQ(detail["summaryError"], "The notes couldn't be written.");

  // Audio another computer holds, then here; a record naming this computer without its audio.
  const std::string this_computer = meeting_sync::device(app_.app()).id;
  auto elsewhere = app_.meeting("There");
  elsewhere.audio_device = meetings::AudioDevice{"other-mac", "Ana's Mac"};
  const std::string there_id = app_.add(elsewhere);
  detail = app_.ok("meeting_get", {{"id", there_id}});
  // The page gets the other device's name, not its id "other-mac", and both the path and the size
  // stay null.
  EXPECT_EQ(detail["audioElsewhere"], "Ana's Mac");
  EXPECT_EQ(detail["audioPath"], nullptr);
  EXPECT_EQ(detail["audioBytes"], nullptr);
  testkit::write_file(app_.folder(there_id) / "audio.wav", "w");
  // A file in the meeting's folder outweighs the record: audio_device still names the other
  // computer, but nothing is reported as elsewhere.
  EXPECT_EQ(app_.ok("meeting_get", {{"id", there_id}})["audioElsewhere"], nullptr);
  auto gone = app_.meeting("Gone here");
  gone.audio_device = meetings::AudioDevice{this_computer, "This one"};
  // The device id is what decides. The record names this computer, so the audio isn't elsewhere
  // even though the folder holds none.
  EXPECT_EQ(app_.ok("meeting_get", {{"id", app_.add(gone)}})["audioElsewhere"], nullptr);

  // The first id doesn't have the form of a meeting id; the second does, but no meeting has it.
  // Both get the same sentence.
  for (const char* id : {"not-a-meeting", "00000000-0000-4000-8000-0000000fffff"}) {
    EXPECT_EQ(app_.error("meeting_get", {{"id", id}}), "Unknown meeting.") << id;
  }
}

TEST_F(LibraryCommandsTest, EditsAreCleanedStoredAndAnnounced) {
  auto m = app_.meeting("Weekly");
  m.auto_title = true;
  meetings::Summary notes;
  notes.action_items = {{"a", "", "", {}, false}, {"b", "", "", {}, false}, {"c", "", "", {}, false}};
  notes.speaker_guesses = {{"s2", "Bo", "", std::nullopt}, {"s1", "Ines", "", std::nullopt}};
  m.summary = notes;
  m.chat = {{"user", "Who?", 1}, {"assistant", "Bo.", 1}};
  const std::string id = app_.add(m);

  // The same title, set by hand now: the record changes.
  EXPECT_EQ(app_.ok("meeting_set_title", {{"id", id}, {"title", "  Weekly "}}), nullptr);
  auto stored = app_.record(id);
  // The trimmed title equals the stored one, yet the edit isn't skipped: clearing auto_title is a
  // change of its own and moves updated_at_ms on.
  EXPECT_FALSE(stored->auto_title);
  EXPECT_GT(stored->updated_at_ms, m.updated_at_ms);
  app_.ok("meeting_set_title", {{"id", id}, {"title", std::string(250, 'x')}});
  EXPECT_EQ(app_.record(id)->title, std::string(200, 'x'));

  app_.ok("meeting_set_tags", {{"id", id}, {"tags", {" Team  sync ", "team sync", "", "Q3"}}});
  // Inner runs of spaces shrink to one, the empty tag goes, and duplicates are found without
  // regard to case. " Team  sync " becomes "Team sync", and the later "team sync" is dropped in
  // favour of the first spelling.
  EXPECT_EQ(app_.record(id)->tags, (std::vector<std::string>{"Team sync", "Q3"}));

  app_.ok("meeting_set_action_done", {{"id", id}, {"index", 1}, {"done", true}});
  const auto before = app_.record(id);
  EXPECT_TRUE(before->summary->action_items[1].done);
  // The three items have indexes 0 to 2, so 3 is just past the end. It is accepted without an
  // error and changes nothing.
  app_.ok("meeting_set_action_done", {{"id", id}, {"index", 3}, {"done", true}});
  EXPECT_EQ(app_.record(id), before);  // nothing written, still announced (below)

  app_.ok("meeting_dismiss_speaker_guess", {{"id", id}, {"speakerId", "s2"}});
  // The guess for s2 stood first in the list, and s1's is left: guesses are removed by speaker id.
  ASSERT_EQ(app_.record(id)->summary->speaker_guesses.size(), 1u);
  EXPECT_EQ(app_.record(id)->summary->speaker_guesses[0].speaker_id, "s1");
  app_.ok("meeting_clear_chat", {{"id", id}});
  EXPECT_TRUE(app_.record(id)->chat.empty());

  // One announcement per edit, also for the one that changed nothing.
  const std::string marker = app_.add(app_.meeting("Marker"));
  app_.ok("meeting_clear_chat", {{"id", marker}});
  auto announced = updates_until(app_.page_client(), marker);
  // Seven edits to the first meeting, namely two titles, one set of tags, two action marks, one
  // dismissed guess and one cleared chat, plus the marker's own cleared chat make eight. Adding a
  // meeting through the fixture announces nothing.
  EXPECT_EQ(announced.size(), 8u);
  EXPECT_EQ(std::count(announced.begin(), announced.end(), id), 7);
  EXPECT_EQ(app_.error("meeting_set_tags", {{"id", "00000000-0000-4000-8000-0000000fffff"}, {"tags", json::array()}}),
            "Unknown meeting.");
}

TEST_F(LibraryCommandsTest, NamingASpeakerAfterAnotherMergesThem) {
  auto m = app_.meeting("Plans");
  // The id s10 begins with s1, so it would be damaged by a replacement that ignored the closing
  // brace of a placeholder.
  m.speakers = {{"s1", "Ines"}, {"s2", std::nullopt}, {"s10", "Bo"}};
  m.turns = {{"s1", 0, 1, "a"}, {"s2", 1, 2, "b"}, {"s10", 2, 3, "c"}};
  meetings::Summary notes;
  notes.overview = "{s2} asked {s1}; {s10} answered";
  notes.action_items = {{"Send {s2}'s notes", "{s2}", "", {1}, false}};
  m.summary = notes;
  m.chat = {{"assistant", "{s2} and {s10}", 1}};
  const std::string id = app_.add(m);
  const uint64_t syncs = app_.store()->sync_requests();

  // The name is trimmed and compared without regard to case, so " ines " finds "Ines". The speaker
  // being named, s2, disappears into s1, which keeps its id and spelling.
  EXPECT_EQ(app_.ok("meeting_set_speaker_name", {{"id", id}, {"speakerId", "s2"}, {"name", " ines "}}), nullptr);
  auto merged = app_.record(id);
  EXPECT_EQ(merged->speakers, (std::vector<meetings::Speaker>{{"s1", "Ines"}, {"s10", "Bo"}}));
  // The turn keeps its place and only changes speaker, so notes that refer to turns by number,
  // like the {1} above, still point at the same words.
  EXPECT_EQ(merged->turns[1].speaker_id, "s1");
  EXPECT_EQ(merged->summary->overview, "{s1} asked {s1}; {s10} answered");
  EXPECT_EQ(merged->summary->action_items[0].task, "Send {s1}'s notes");
  EXPECT_EQ(merged->summary->action_items[0].owner, "{s1}");
  EXPECT_EQ(merged->chat[0].content, "{s1} and {s10}");
  EXPECT_EQ(app_.store()->sync_requests(), syncs + 1);

  // A speaker whose id is not a plain one is never merged.
  auto odd = app_.meeting("Odd");
  // The quote and brace in this id would make a placeholder such as {s1} ambiguous. The name
  // "Ines" matches s1, so the request does ask for a merge.
  odd.speakers = {{"s1", "Ines"}, {"guest\"}", std::nullopt}};
  const std::string odd_id = app_.add(odd);
  EXPECT_EQ(app_.error("meeting_set_speaker_name", {{"id", odd_id}, {"speakerId", "guest\"}"}, {"name", "Ines"}}),
            "These speakers can't be merged.");
  // The whole record is compared: a refused merge must not leave a new name or a later time stamp
  // behind.
  EXPECT_EQ(app_.record(odd_id), odd);
}

TEST_F(LibraryCommandsTest, DeletingRemovesTheFolderUnlessTheMeetingIsBusy) {
  const std::string id = app_.add(app_.meeting("Old"));
  testkit::write_file(app_.folder(id) / "audio.wav", "w");
  {
    // The mark ends with this block, and the same delete then succeeds.
    auto busy = app_.store()->mark_busy(id);
    EXPECT_EQ(app_.error("meeting_delete", {{"id", id}}),
              "Stop the recording or transcription before deleting this meeting.");
    EXPECT_TRUE(fs::exists(app_.folder(id) / "audio.wav"));
  }
  const uint64_t syncs = app_.store()->sync_requests();
  EXPECT_EQ(app_.ok("meeting_delete", {{"id", id}}), nullptr);
  // The whole folder goes, including the audio file beside the record.
  EXPECT_FALSE(fs::exists(app_.folder(id)));
  // A deletion is announced with the same event as an edit, so the page can't tell the two apart
  // by the event's name.
  EXPECT_EQ(updates_until(app_.page_client(), id), std::vector<std::string>{id});
  EXPECT_EQ(app_.store()->sync_requests(), syncs + 1);
  EXPECT_EQ(app_.ok("meetings_list"), json::array());
}

}  // namespace
