// A meeting's recording in the library, over the bridge: retention by the
// setting, deleting one meeting's audio, the level strip, and saving the
// meeting's files through the save dialog.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>

#include "host/write_fault_testing.h"
#include "library_app.h"
#include "meeting_library/save_files.h"
#include "meetings/recording_file.h"
#include "support/wav_fixture.h"

namespace {

using namespace librarytest;
namespace fs = std::filesystem;
using Answer = platform::sim::SimSaveDialog::Answer;

const char* USER = "user-a";
constexpr int64_t DAY_S = 86'400;

// Sets a file's modification time to `seconds_ago` before now.
void age(const fs::path& file, int64_t seconds_ago) {
  // utimensat takes the access time first and the modification time second; both are set to the
  // same moment. A failed ASSERT leaves only this function, and the calling test goes on.
  timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The ids of "meeting-updated" events that arrive until `last` does (or 10 s pass).
std::vector<std::string> updates_until(testkit::PageClient& page, const std::string& last) {
  std::vector<std::string> ids;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // Waits in short slices so that the 10 s limit is looked at again even when no event comes. An
    // empty wait and other kinds of event are both skipped.
    auto event = page.next_event(200ms);
    if (!event || (*event)["event"] != "meeting-updated") continue;
    ids.push_back((*event)["payload"]["id"].get<std::string>());
    if (ids.back() == last) break;
  }
  // When time runs out, the ids seen so far are returned, so the caller's comparison fails with a
  // readable list instead of hanging.
  return ids;
}

struct Folder {
  std::string id;
  fs::path audio;
};

class RetentionTest : public ::testing::Test {
 protected:
  // A meeting whose recording was last modified `days_ago` (m4a or wav).
  static Folder with_recording(LibraryApp& app, const std::string& title, int64_t days_ago, const char* name = "audio.m4a") {
    // The user has to be signed in before this runs: app.folder() looks under the last user signed
    // in, and "nobody" until then.
    const std::string id = app.add(app.meeting(title));
    const fs::path audio = app.folder(id) / name;
    // The content is no real audio, because retention goes by the file's name and age and doesn't
    // need to decode it.
    testkit::write_file(audio, "not really audio");
    age(audio, days_ago * DAY_S);
    return {id, audio};
  }
};

TEST_F(RetentionTest, ThirtyDaysDeletesOldRecordingsAndLeavesTheRecords) {
  LibraryApp app(json{{"meetingAudioRetention", "30d"}});
  app.sign_in(USER);
  app.page_client().listen("meeting-updated");
  // 31 and 29 days lie on either side of the 30-day limit, each a full day away, so the time the
  // test takes can't tip the result.
  const Folder old = with_recording(app, "Old", 31), fresh = with_recording(app, "Fresh", 29);
  const std::string record_text = testkit::read_file(app.folder(old.id) / "meeting.json");
  // Read after both meetings are added, so that only what the listing does can raise the count.
  const uint64_t syncs = app.store()->sync_requests();

  // Listing the meetings is enough to apply the retention rule; no separate command is sent.
  app.ok("meetings_list");
  EXPECT_FALSE(fs::exists(old.audio));
  EXPECT_TRUE(fs::exists(fresh.audio));
  // The record must be the same byte for byte: losing the audio to the age rule is neither an edit
  // of the meeting nor, as checked below, a reason to sync. The page still gets its event.
  EXPECT_EQ(testkit::read_file(app.folder(old.id) / "meeting.json"), record_text);
  EXPECT_EQ(updates_until(app.page_client(), old.id), std::vector<std::string>{old.id});
  EXPECT_EQ(app.store()->sync_requests(), syncs);
}

TEST_F(RetentionTest, OnlyTheExactLowerCaseWordsDeleteAnything) {
  for (const json& setting : {json("30D"), json("30 days"), json(""), json(true), json(nullptr)}) {
    // The settings file is written when the app is built, so each value needs an app of its own.
    // The null case stands for a file without the key.
    LibraryApp app(setting.is_null() ? json::object() : json{{"meetingAudioRetention", setting}});
    app.sign_in(USER);
    // 400 days is far past the limit, so the recording can only survive because the setting isn't
    // recognised.
    const Folder old = with_recording(app, "Old", 400);
    app.ok("meetings_apply_audio_retention");
    EXPECT_TRUE(fs::exists(old.audio)) << setting;
  }
}

TEST_F(RetentionTest, NoneDeletesEveryRecordingButTheBusyOnesAndLooksOnlyAtMeetingFolders) {
  LibraryApp app(json{{"meetingAudioRetention", "none"}});
  app.sign_in(USER);
  auto failed = app.meeting("Failed");
  failed.status = "failed";
  const std::string failed_id = app.add(failed);
  testkit::write_file(app.folder(failed_id) / "audio.wav", "w");
  const Folder both = with_recording(app, "Both", 0);
  testkit::write_file(app.folder(both.id) / "audio.wav", "w");
  const Folder busy = with_recording(app, "Recording now", 0);
  // The mark is held in a variable to the end of the test, so the meeting is still busy while the
  // command runs.
  auto mark = app.store()->mark_busy(busy.id);
  // The folder's name is a well-formed id but there is no meeting.json in it; its recording is
  // deleted all the same.
  const fs::path no_record = app.folder("00000000-0000-4000-8000-00000000abcd") / "audio.wav";
  testkit::write_file(no_record, "w");
  // Neither name is a meeting id: this one has 11 digits in its last group instead of 12, and the
  // next ends in "g", which is no hex digit. Files in such folders must be left alone.
  const fs::path short_name = app.owner_dir() / "00000000-0000-4000-8000-00000000abc" / "audio.wav";
  const fs::path odd_name = app.owner_dir() / "00000000-0000-4000-8000-00000000abcg" / "audio.wav";
  testkit::write_file(short_name, "w");
  testkit::write_file(odd_name, "w");

  app.ok("meetings_apply_audio_retention");
  EXPECT_FALSE(fs::exists(app.folder(failed_id) / "audio.wav"));
  EXPECT_FALSE(fs::exists(both.audio));
  EXPECT_FALSE(fs::exists(app.folder(both.id) / "audio.wav"));
  EXPECT_FALSE(fs::exists(no_record));
  EXPECT_TRUE(fs::exists(busy.audio));
  EXPECT_TRUE(fs::exists(short_name));
  EXPECT_TRUE(fs::exists(odd_name));
}

class LibraryAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.sign_in(USER);
    app_.page_client().listen("meeting-updated");
  }
  // This device id is what a meeting's audio_device is compared with, so a meeting marked
  // "this-computer" counts as having its audio here.
  LibraryApp app_{json{{"meetingDeviceId", "this-computer"}}};
};

TEST_F(LibraryAudioTest, DeletingTheAudioLetsGoOfThisComputersClaimOnly) {
  auto mine = app_.meeting("Mine");
  mine.audio_device = meetings::AudioDevice{"this-computer", "Desk"};
  auto theirs = app_.meeting("Theirs");
  theirs.audio_device = meetings::AudioDevice{"other-computer", "Laptop"};
  const std::string mine_id = app_.add(mine), theirs_id = app_.add(theirs);
  // Both forms of the recording are there, and one delete has to remove the two; otherwise
  // recording_file would still find the one left over.
  for (const auto& id : {mine_id, theirs_id}) {
    testkit::write_file(app_.folder(id) / "audio.m4a", "m");
    testkit::write_file(app_.folder(id) / "audio.wav", "w");
  }
  const uint64_t syncs = app_.store()->sync_requests();

  EXPECT_EQ(app_.ok("meeting_delete_audio", {{"id", mine_id}}), nullptr);
  EXPECT_EQ(meetings::recording_file(app_.folder(mine_id)), std::nullopt);
  auto cleared = app_.record(mine_id);
  // This computer's claim is given up, which changes the record: it gets a later update time and
  // exactly one sync is asked for.
  EXPECT_EQ(cleared->audio_device, std::nullopt);
  EXPECT_GT(cleared->updated_at_ms, mine.updated_at_ms);
  EXPECT_EQ(app_.store()->sync_requests(), syncs + 1);

  EXPECT_EQ(app_.ok("meeting_delete_audio", {{"id", theirs_id}}), nullptr);
  EXPECT_EQ(meetings::recording_file(app_.folder(theirs_id)), std::nullopt);
  // Another computer holds the claim, so only the local files go. The record stays equal in every
  // field and the sync count doesn't move.
  EXPECT_EQ(app_.record(theirs_id), theirs);
  EXPECT_EQ(app_.store()->sync_requests(), syncs + 1);
  // The page is told about both meetings, even the one whose record didn't change, because its
  // audio is gone from this computer.
  EXPECT_EQ(updates_until(app_.page_client(), theirs_id), (std::vector<std::string>{mine_id, theirs_id}));

  // Nothing left to delete is no failure; a busy meeting keeps its audio.
  EXPECT_EQ(app_.ok("meeting_delete_audio", {{"id", theirs_id}}), nullptr);
  testkit::write_file(app_.folder(theirs_id) / "audio.wav", "w");
  auto busy = app_.store()->mark_busy(theirs_id);
  EXPECT_EQ(app_.error("meeting_delete_audio", {{"id", theirs_id}}), "Wait for transcription to finish first.");
  EXPECT_TRUE(fs::exists(app_.folder(theirs_id) / "audio.wav"));
}

TEST_F(LibraryAudioTest, TheLevelStripHasALevelPer100Milliseconds) {
  const std::string id = app_.add(app_.meeting("Levels"));
  // With no recording at all, the answer is the same message as for a file that can't be read as
  // WAV.
  EXPECT_EQ(app_.error("meeting_waveform", {{"id", id}}), "Couldn't read the audio.");
  testkit::write_file(app_.folder(id) / "audio.wav", "RIFF but not a wave");
  EXPECT_EQ(app_.error("meeting_waveform", {{"id", id}}), "Couldn't read the audio.");
  // 12.25 s of full-scale square wave at 16 kHz: 122 full windows and a half one.
  testkit::wav::write(app_.folder(id) / "audio.wav", {},
                      testkit::wav::samples(196'000, [](uint64_t n) { return n % 2 ? 1.0 : -1.0; }));
  const json levels = app_.ok("meeting_waveform", {{"id", id}});
  // At 16 kHz a window is 1,600 samples: 196,000 samples fill 122 windows and leave 800, which get
  // a level of their own.
  ASSERT_EQ(levels.size(), 123u);
  EXPECT_EQ(levels[0], 255);
  // The last window reaches full level from its 800 samples alone; counting the missing half as
  // silence could pull it down.
  EXPECT_EQ(levels[122], 255);
}

class SaveFilesTest : public LibraryAudioTest {
 protected:
  // The fault is set through a free function and not on the app, so it could outlast a test that
  // stops at a failed ASSERT. Clearing it here also comes before the app shuts down.
  ~SaveFilesTest() override { host::set_write_fault(common::WriteFault::None); }
  // The names in the folder, hidden ones included.
  std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    // The iterator skips only "." and "..", so a leftover temporary file would show up even with a
    // hidden name. Its order isn't specified, hence the sort.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  platform::sim::SimSaveDialog& dialog() { return app_.sim().save_dialog(); }
  json save(const std::string& body, std::map<std::string, std::string> headers) {
    auto reply = app_.page_client().invoke_raw("meeting_save_file", body, headers, 20s);
    // No reply within 20 s becomes a null value, so the caller's checks fail instead of reading an
    // empty optional.
    return reply ? *reply : json(nullptr);
  }
  testkit::TempDir out_;
};

TEST_F(SaveFilesTest, TheDialogProposesTheCleanedTitleAndTheFileGetsTheFiltersExtension) {
  // The answer is queued before the save, because the save waits for the dialog and replies only
  // after it.
  dialog().answer_next(Answer::chosen(out_.path() / "notes.final"));
  const std::string pdf = "%PDF-1.7 notes";
  auto reply = save(pdf, {{"x-file-type", "pdf"}, {"x-file-name", "Q3%20plan%3A%20budget"}});
  EXPECT_EQ(reply["data"], true) << reply;
  ASSERT_EQ(dialog().requests().size(), 1u);
  EXPECT_EQ(dialog().requests()[0].file_name, "Q3 plan - budget.pdf");
  EXPECT_EQ(dialog().requests()[0].filter_name, "PDF");
  EXPECT_EQ(dialog().requests()[0].extension, "pdf");
  EXPECT_EQ(testkit::read_file(out_.path() / "notes.pdf"), pdf);
  EXPECT_FALSE(fs::exists(out_.path() / "notes.final"));

  // Too big: refused before any dialog.
  reply = save(std::string(52'428'801, 'a'), {{"x-file-type", "txt"}});
  EXPECT_EQ(reply["error"], "Couldn't make the file.");
  EXPECT_EQ(dialog().requests().size(), 1u);

  // Cancelled; the dialog failed; a folder that can't be written.
  dialog().answer_next(Answer::cancelled());
  // Cancelling is an ordinary outcome: the reply carries false as its data, not an error.
  EXPECT_EQ(save("words", {{"x-file-type", "txt"}})["data"], false);
  EXPECT_EQ(dialog().requests().back().file_name, "Meeting notes.txt");
  dialog().answer_next(Answer::failed());
  EXPECT_EQ(save("words", {{"x-file-type", "txt"}})["error"], "Couldn't save the file.");
  dialog().answer_next(Answer::chosen(out_.path() / "missing" / "words.txt"));
  EXPECT_EQ(save("words", {{"x-file-type", "txt"}})["error"], "Couldn't save the file there.");
}

TEST_F(SaveFilesTest, ForcingTheExtensionNeverReplacesAFileTheDialogDidNotAskAbout) {
  testkit::write_file(out_.path() / "summary.pdf", "earlier");
  // "summary.txt" would be written as "summary.pdf", which exists, and the dialog can only have
  // asked about the .txt name. The save is refused and the error names the file in the way.
  dialog().answer_next(Answer::chosen(out_.path() / "summary.txt"));
  auto reply = save("%PDF-1.7", {{"x-file-type", "pdf"}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("summary.pdf"), std::string::npos) << reply;
  EXPECT_EQ(testkit::read_file(out_.path() / "summary.pdf"), "earlier");
  // The name as chosen, extension and all, was the dialog's to confirm.
  dialog().answer_next(Answer::chosen(out_.path() / "summary.pdf"));
  EXPECT_EQ(save("%PDF-1.7", {{"x-file-type", "pdf"}})["data"], true);
  EXPECT_EQ(testkit::read_file(out_.path() / "summary.pdf"), "%PDF-1.7");
}

TEST_F(SaveFilesTest, WithoutADesktopDialogThePageAsksAndConfirmsAReplacement) {
  dialog().set_default(Answer::unavailable());
  auto& page = app_.page_client();
  page.listen("save-dialog");
  testkit::write_file(out_.path() / "notes.txt", "earlier");
  // A call with a JSON body instead of bytes is refused at once.
  EXPECT_EQ((*page.invoke("meeting_save_file"))["error"], "Couldn't make the file.");

  // Another page of the window saves; the listening one draws the dialog.
  auto saver = app_.page("main");
  ASSERT_TRUE(saver);
  // Runs on its own thread: the reply comes only once the dialog is answered, and the code below
  // does that. On this thread the call would wait out its 20 s.
  auto reply_async = std::async(std::launch::async, [&] {
    auto reply = saver->invoke_raw("meeting_save_file", "words", {{"x-file-type", "txt"}, {"x-file-name", "Notes"}}, 20s);
    return reply ? *reply : json(nullptr);
  });
  std::optional<json> asked;
  ASSERT_TRUE(testkit::eventually([&] {
    auto event = page.next_event(100ms);
    if (event && (*event)["event"] == "save-dialog") asked = (*event)["payload"];
    return asked.has_value();
  }));
  EXPECT_EQ((*asked)["fileName"], "Notes.txt");
  EXPECT_EQ((*asked)["filterName"], "Text");
  EXPECT_EQ((*asked)["extension"], "txt");
  // The same question can be fetched while it is open, so a page that missed the event can still
  // draw the dialog.
  EXPECT_EQ((*page.invoke("plugin:dialog|save_pending"))["data"], *asked);

  auto choose = [&](const std::string& name, bool replace) {
    return *page.invoke("plugin:dialog|save_choose",
                        {{"id", (*asked)["id"]}, {"folder", out_.str()}, {"fileName", name}, {"replace", replace}});
  };
  // A name that is refused leaves the dialog open under the same id, so the next call can try
  // again.
  EXPECT_EQ(choose("", false)["error"], "Type a file name.");
  EXPECT_EQ(choose("a/b", false)["error"], "A file name can't contain \"/\".");
  // The extension is the filter's before the question: "notes" asks about notes.txt.
  EXPECT_EQ(choose("notes", false)["data"], (json{{"replace", "notes.txt"}}));
  // Agreeing to the replacement is what closes the dialog and lets the waiting save go on; the
  // answer is the full path with the extension added.
  EXPECT_EQ(choose("notes", true)["data"], (json{{"chosen", (out_.path() / "notes.txt").string()}}));
  auto reply = reply_async.get();
  EXPECT_EQ(reply["data"], true) << reply;
  EXPECT_EQ(testkit::read_file(out_.path() / "notes.txt"), "words");
  EXPECT_EQ((*page.invoke("plugin:dialog|save_pending"))["data"], nullptr);
  // After the choice the id is spent, so a late or repeated answer can't start another save.
  EXPECT_EQ(choose("x", true)["error"], "This save dialog is closed.");
}

// A full disk in the middle of a save leaves the earlier file whole and
// nothing beside it; a save that goes through keeps the file's permission bits.
TEST_F(SaveFilesTest, ASaveReplacesTheFileWholeOrNotAtAll) {
  const std::string id = app_.add(app_.meeting("Kickoff"));
  testkit::write_file(app_.folder(id) / "audio.wav", std::string(300'000, 'w'));
  const fs::path notes = out_.path() / "notes.txt", wav = out_.path() / "kickoff.wav";
  testkit::write_file(notes, "earlier notes");
  ::chmod(notes.c_str(), 0640);
  testkit::write_file(wav, "earlier wave");
  // Taken before the first save, so both the failed and the completed saves can be checked for
  // files left behind.
  const std::vector<std::string> before = names(out_.path());

  // The fault stays on for both kinds of save, the page's bytes and the recording copied from the
  // meeting's folder, since both must keep the earlier file whole.
  host::set_write_fault(common::WriteFault::DiskFull);
  dialog().answer_next(Answer::chosen(notes));
  EXPECT_EQ(save(std::string(100'000, 'n'), {{"x-file-type", "txt"}})["error"], "Couldn't save the file there.");
  dialog().answer_next(Answer::chosen(wav));
  EXPECT_EQ(app_.error("meeting_save_audio", {{"id", id}}), "Couldn't save the audio there.");
  EXPECT_EQ(testkit::read_file(notes), "earlier notes");
  EXPECT_EQ(testkit::read_file(wav), "earlier wave");
  EXPECT_EQ(names(out_.path()), before);

  host::set_write_fault(common::WriteFault::None);
  dialog().answer_next(Answer::chosen(notes));
  EXPECT_EQ(save("new notes", {{"x-file-type", "txt"}})["data"], true);
  dialog().answer_next(Answer::chosen(wav));
  EXPECT_EQ(app_.ok("meeting_save_audio", {{"id", id}}), true);
  EXPECT_EQ(testkit::read_file(notes), "new notes");
  EXPECT_EQ(testkit::read_file(wav), std::string(300'000, 'w'));
  struct stat st {};
  ASSERT_EQ(::stat(notes.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits. A file made
  // anew would normally get its mode from the umask, so 0640 has to be carried over from the old
  // one.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(out_.path()), before);
}

// Saving to a symbolic link replaces the link with the file; what it pointed
// at stays as it was.
TEST_F(SaveFilesTest, ASaveToALinkReplacesTheLinkItself) {
  const fs::path target = out_.path() / "elsewhere" / "kept.txt";
  testkit::write_file(target, "not to be written through");
  fs::create_symlink(target, out_.path() / "link.txt");
  dialog().answer_next(Answer::chosen(out_.path() / "link.txt"));
  EXPECT_EQ(save("saved", {{"x-file-type", "txt"}})["data"], true);
  // is_symlink looks at the entry itself. Reading link.txt alone would prove nothing, because a
  // read follows the link and would also find "saved" in the target.
  EXPECT_FALSE(fs::is_symlink(out_.path() / "link.txt"));
  EXPECT_EQ(testkit::read_file(out_.path() / "link.txt"), "saved");
  EXPECT_EQ(testkit::read_file(target), "not to be written through");
}

TEST_F(SaveFilesTest, AChosenNameWithAControlCharacterIsRefused) {
  // Covers line breaks, tabs, DEL and escape sequences, and also U+0085, a control character that
  // takes two bytes in UTF-8 and that a check of single ASCII bytes would miss.
  const std::string refused[] = {"line\nbreak.txt", "tab\there.txt", "nul\x01.txt", "del\x7f.txt",
                                 "c1 \xc2\x85 next line.txt", "\x1b[31mred.txt"};
  for (const auto& name : refused) {
    dialog().answer_next(Answer::chosen(out_.path() / name));
    EXPECT_EQ(save("words", {{"x-file-type", "txt"}})["error"], std::string(meeting_library::CONTROL_CHARACTER_IN_NAME))
        << name;
  }
  // The folder is still empty, so each name was refused before anything was created. The accepted
  // name below shows that accents and a dash outside ASCII are fine.
  EXPECT_TRUE(fs::is_empty(out_.path()));
  dialog().answer_next(Answer::chosen(out_.path() / "Résumé – ok.txt"));
  EXPECT_EQ(save("words", {{"x-file-type", "txt"}})["data"], true);
}

TEST_F(SaveFilesTest, TheRecordingIsSavedUnderItsTitleWithItsOwnExtension) {
  auto m = app_.meeting("Q3: kickoff");
  const std::string id = app_.add(m);
  EXPECT_EQ(app_.error("meeting_save_audio", {{"id", id}}), "This meeting's audio isn't on this computer.");
  testkit::write_file(app_.folder(id) / "audio.wav", "wave");
  dialog().answer_next(Answer::chosen(out_.path() / "kickoff"));
  EXPECT_EQ(app_.ok("meeting_save_audio", {{"id", id}}), true);
  EXPECT_EQ(dialog().requests().back().file_name, "Q3 - kickoff.wav");
  EXPECT_EQ(dialog().requests().back().filter_name, "Audio");
  EXPECT_EQ(testkit::read_file(out_.path() / "kickoff.wav"), "wave");

  // The folder now holds both forms, and the compressed one is offered: the proposed name and the
  // extension change to m4a while audio.wav is still there.
  testkit::write_file(app_.folder(id) / "audio.m4a", "compressed");
  dialog().answer_next(Answer::cancelled());
  EXPECT_EQ(app_.ok("meeting_save_audio", {{"id", id}}), false);
  EXPECT_EQ(dialog().requests().back().file_name, "Q3 - kickoff.m4a");
  EXPECT_EQ(dialog().requests().back().extension, "m4a");
  EXPECT_EQ(app_.error("meeting_save_audio", {{"id", "00000000-0000-4000-8000-0000000fffff"}}), "Unknown meeting.");
}

}  // namespace
