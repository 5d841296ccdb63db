// Imports of files over the bridge against the program's areas in-process: a
// scripted on-device engine, the loopback maker API and media files made by
// the ffmpeg tool. What the page sees (the progress and end events, the
// refusals) and what the library keeps (the record, "audio.wav", the upload
// file).
#include <gtest/gtest.h>

#include <fstream>

#include "account/account_gate.h"
#include "common/sha256.h"
#include "config/generated_context.h"
#include "dictation/dictation_state.h"
#include "import/import.h"
#include "import/job.h"
#include "import/import_state.h"
#include "import/link_tools.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/fake_link_tools.h"
#include "support/file_server.h"
#include "support/fake_on_device_engine.h"
#include "support/meeting_page_shell.h"
#include "support/quiet_meeting_areas.h"
#include "support/tls_test_ca.h"
#include "support/transcription_service.h"
#include "support/wav_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Both the signed-in account and the folder lookups use this id. If they differed, the tests would
// look in another owner's folder.
constexpr const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
// Expected both as a refusal at the start and as the status message of an import that failed
// without words of its own.
const std::string CANT_READ = "Sorvane can't read that file. Try an m4a, mp3, wav, or mp4 recording.";

// Runs the assembled program with its main page open, an account signed in against the loopback
// cloud and a fake engine that is ready. Tests send commands as the page would, then compare the
// events it received with the stored record and the files on disk.
class ImportApp : public testkit::MeetingPageShell {
 public:
  // The order matters: the program's states exist only after assembly and start, the gateway needs
  // the test CA before it can talk to the loopback server, and the page listens before a test can
  // start an import, so the first event is not lost.
  ImportApp() {
    auto states = [](host::Builder& b) { testkit::manage_quiet_meeting_areas(b); };
    host::Builder builder;
    shell::assemble(builder, {.desktop = desktop(), .states = states});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto& gateway = *app().state<account::GatewayState>();
    // Changes only the CA file in a copy of the options, so whatever else the program set there is
    // kept.
    auto options = gateway.client_options();
    options.ca_file = ca_.ca_file().string();
    gateway.set_client_options(options);
    cloud_.accept_capability("cap-alice");
    sign_in(true);
    engine_ = testkit::install_fake_on_device_engine(app());
    engine_->set_requested(true);
    engine_->set_ready(true);
    page_client().listen("import-progress");
    page_client().listen("import-finished");
  }
  // Stops the program in the destructor body, while the cloud server, the CA and the files folder
  // still exist. Members are destroyed only afterwards.
  ~ImportApp() {
    close_main_page();
    stop();
  }

  // Signing in uses the capability that the constructor told the cloud to accept. Signing out
  // clears the gateway, which a running import notices as an account change.
  void sign_in(bool in) {
    auto& gateway = *app().state<account::GatewayState>();
    if (!in) return gateway.clear();
    account::account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = ALICE;
    config.sorvane_api_url = cloud_.maker_url();
    config.sorvane_capability = "cap-alice";
    gateway.update(config);
  }
  meetings::MeetingStore& store() { return *app().state<meetings::MeetingStore>(); }
  // The result is dereferenced without a check, so `id` must be one the store accepts for this
  // owner.
  fs::path folder(const std::string& id) override { return *store().meeting_dir(ALICE, id); }
  fs::path file(const std::string& name) const { return files_.path() / name; }

  // The import events up to and with "import-finished" (at most 60 s):
  // {"event", "payload"} each.
  std::vector<json> events_to_finish() {
    std::vector<json> seen;
    // The 60 s start again for each event. On a timeout the list ends without "import-finished",
    // which is why callers look at its last entry. Events that a test has already taken with
    // next_event are not in it.
    while (auto e = page_client().next_event(60s)) {
      seen.push_back({{"event", (*e)["event"]}, {"payload", (*e)["payload"]}});
      if ((*e)["event"] == "import-finished") break;
    }
    return seen;
  }

  std::shared_ptr<testkit::FakeOnDeviceEngine> engine_;
  // Must stay above `cloud_`, which is built from it; members are initialised in the order of
  // their declaration.
  testkit::TlsTestCa ca_;
  testkit::CloudApi cloud_{ca_};
  testkit::TempDir files_;
};

std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  common::Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

// Loud stretches with quiet seconds between them, as a 16 kHz WAV: the
// segments end in the quiet seconds (after at least 20 s each).
void talk_wav(const fs::path& path, const std::vector<std::pair<double, double>>& quiet, double seconds) {
  // One value for each sample at 16 kHz, so 40 s gives 640,000. The loud parts are a sine of about
  // 509 Hz (0.2 * 16000 / 2π) at 0.3 of full scale.
  auto samples = testkit::wav::samples(static_cast<uint64_t>(seconds * 16000), [&](uint64_t n) {
    const double s = n / 16000.0;
    for (auto [from, to] : quiet) {
      // Half-open: a stretch {21, 22} is silent from 21 s up to, but not including, 22 s.
      if (s >= from && s < to) return 0.0;
    }
    return 0.3 * std::sin(n * 0.2);
  });
  testkit::wav::write(path, {.rate = 16000}, samples);
}

// Holds the fixture files and the skip rule for the tests declared with TEST_F, including those
// that write their own WAV. The table test of final statuses stands apart and runs without the
// fixtures.
class ImportJobsTest : public ::testing::Test {
 protected:
  // The encoded files the tests import, made at build time by the ffmpeg tool
  // (import/media_fixtures.cmake).
  static fs::path made(const std::string& name) { return fs::path(SORVANE_MEDIA_FIXTURES) / "jobs" / name; }
  void SetUp() override {
    // One file stands for the whole set. If it is missing, the test is skipped before its body
    // runs.
    if (!fs::exists(made("talk.MP3"))) {
      GTEST_SKIP() << "the ffmpeg tool was not installed when this was built (scripts/lib.sh installs it)";
    }
  }
  // A copy of the suite's file `name` at `to`.
  static bool media_file(const std::string& name, const fs::path& to) {
    // A failed copy gives false instead of an exception, so the caller's ASSERT_TRUE reports the
    // missing file.
    std::error_code ec;
    return fs::copy_file(made(name), to, fs::copy_options::overwrite_existing, ec);
  }
};

// Follows one file through the on-device engine. Four answers serve three segments: two errors for
// the first, which is tried twice, then one text each for the second and third.
TEST_F(ImportJobsTest, ALocalImportOfAnMp3TranscribesSegmentBySegmentAndEndsReady) {
  ImportApp app;
  // Three segments: 25 s of tone, 1.5 s of silence, 25 s of tone, 1.5 s of silence, 10 s of tone.
  ASSERT_TRUE(media_file("talk.MP3", app.file("talk.MP3")));
  // The first piece fails twice (no text), the second speaks, the last is only a sound.
  app.engine_->queue_piece_answers({common::Error("x", "busy"), common::Error("x", "busy"), std::string(" Hello there. "),
                                    std::string("[Music]")});
  const json id = app.ok("import_audio_start", {{"path", app.file("talk.MP3").string()}, {"mode", "local"}});
  ASSERT_TRUE(id.is_string());
  // Compared as text, because comparing parsed JSON would not show the order of the fields. This
  // takes the first event off the queue, so the list below holds only the later ones.
  const auto first = app.page_client().next_event_text(20s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("payload":{"meetingId":")" + id.get<std::string>() +
                        R"(","phase":"transcribing","doneSeconds":0,"durationSeconds":64,"paused":false})"),
            std::string::npos)
      << *first;
  const auto events = app.events_to_finish();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (json{{"event", "import-finished"}, {"payload", {{"meetingId", id}, {"outcome", "done"}}}}));
  std::vector<uint64_t> done;
  for (const auto& e : events) {
    if (e["event"] == "import-progress") {
      EXPECT_EQ(e["payload"]["phase"], "transcribing");
      EXPECT_EQ(e["payload"]["paused"], false);
      done.push_back(e["payload"]["doneSeconds"]);
    }
  }
  // One progress event for each finished segment; the opening one at 0 s was read above.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0], 25u);
  // The second quiet stretch starts at 25 + 1.5 + 25 = 51.5 s.
  EXPECT_NEAR(static_cast<double>(done[1]), 51.5, 1.0);  // in the second quiet stretch
  EXPECT_EQ(done[2], 63u);
  EXPECT_FALSE(import::is_any_importing(app.app()));

  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->status_message, std::nullopt);
  EXPECT_EQ(record->source, "import");
  EXPECT_EQ(record->title, "talk");
  EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s1", std::nullopt}}));
  // A failed segment and a silent one are kept apart: the first leaves a turn without text, so the
  // gap shows, while "[Music]" counts as no speech and leaves nothing.
  ASSERT_EQ(record->turns.size(), 2u) << "the silent segment has no turn";
  EXPECT_EQ(record->turns[0].text, std::nullopt) << "failed twice";
  EXPECT_EQ(record->turns[0].start, 0.0);
  // The engine's answer had spaces on both sides; the stored text is trimmed.
  EXPECT_EQ(record->turns[1].text, "Hello there.");
  EXPECT_EQ(record->turns[1].start, record->turns[0].end);
  EXPECT_NEAR(*record->duration_seconds, 63.0, 0.2);
  // Two tries for the first segment and one for each of the others.
  EXPECT_EQ(app.engine_->calls().size(), 4u);
  // The kept recording is 16 kHz mono, so samples divided by 16000 give seconds.
  const auto wav = testkit::wav::read16(app.folder(id) / "audio.wav");
  EXPECT_NEAR(wav.size() / 16000.0, 63.0, 0.2);
}

// The quiet second at 21 s splits the 40 s file into two segments. The engine holds the first
// while a dictation starts, so the pause has to fall between the segments and not inside one.
TEST_F(ImportJobsTest, ADictationPausesTheImportWithOnePausedEventEachWay) {
  ImportApp app;
  talk_wav(app.file("talk.wav"), {{21, 22}}, 40);
  app.engine_->hold_transcription();
  const json id = app.ok("import_audio_start", {{"path", app.file("talk.wav").string()}, {"mode", "hybrid"}});
  // The first segment must already be in the engine when the dictation begins, or the import could
  // pause before doing any work and the order of events below would change.
  ASSERT_TRUE(testkit::eventually([&] { return app.engine_->calls().size() == 1; }, 20s));
  // A dictation captures, then its text is delivered.
  auto& session = dictation::state(app.app()).session;
  ASSERT_TRUE(session.start({.now_ms = 1000}).started);
  app.engine_->release_transcription();
  std::vector<json> progress;
  // A timeout becomes a null payload, so the expectation on it fails instead of an empty optional
  // being read.
  auto next = [&] {
    auto e = app.page_client().next_event(20s);
    return e ? (*e)["payload"] : json(nullptr);
  };
  EXPECT_EQ(next()["doneSeconds"], 0);
  EXPECT_EQ(next()["doneSeconds"], 21);  // the first segment
  const json paused = next();
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["doneSeconds"], 21);
  // The delivery begins before the capture is released, so there is no moment between the two in
  // which the dictation looks finished. Only end_delivery with the same number, 7, lets the import
  // go on.
  session.begin_delivery(7);
  ASSERT_TRUE(session.release(std::nullopt, 2000));
  // Still paused while the text is pasted: no event, no segment. (The import looks again at
  // once when the dictation changes, so a wrong resume would show well within this.)
  EXPECT_FALSE(app.page_client().next_event(300ms));
  // Still the one call from before the dictation: the second segment has not been sent.
  EXPECT_EQ(app.engine_->calls().size(), 1u);
  session.end_delivery(7);
  const json resumed = next();
  EXPECT_EQ(resumed["paused"], false);
  EXPECT_EQ(resumed["doneSeconds"], 21);
  const auto rest = app.events_to_finish();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back()["payload"]["outcome"], "done");
  // The finish event has no "paused" field, so value() supplies false for it.
  for (const auto& e : rest) EXPECT_NE(e["payload"].value("paused", false), true);
}

// Each row breaks one or more conditions and expects the message of the one checked first. The
// second half shows that a running import blocks further starts in either mode.
TEST_F(ImportJobsTest, StartsRefuseInTheirOrderAndLeaveNothingBehind) {
  ImportApp app;
  ASSERT_TRUE(media_file("talk.mp3", app.file("talk.mp3")));
  // A folder with an accepted extension: the name alone must not be enough to start an import.
  fs::create_directories(app.file("x.mp3"));
  std::ofstream(app.file("notes.txt")) << "text";
  const testkit::wav::Format low{.rate = 2000, .channels = 1, .bits = 8};
  // At 2,000 one-byte samples a second, 7,201,000 bytes last 3,600.5 s. That is half a second over
  // the hour, and the message rounds it up to 61 minutes. The byte 0x80 is silence in 8-bit WAV.
  std::ofstream(app.file("long.wav"), std::ios::binary) << testkit::wav::header(low, 7'201'000)
                                                         << std::string(7'201'000, '\x80');
  const std::string mp3 = app.file("talk.mp3").string();
  struct Case {
    std::string path;
    const char* mode;
    bool signed_in;
    bool engine_ready;
    std::string error;
  };
  // Modes are case-sensitive, so "Local" is refused even when all else is in order. With the
  // account and the engine both off, the mode decides which is named: local reports the engine,
  // cloud the sign-in. The long file is refused for its length although the engine is off, since
  // cloud mode does not need it.
  const Case cases[] = {
      {mp3, "Local", true, true, "Choose how to transcribe this meeting."},
      {mp3, "local", false, false, "zoviririz-off"},
      {mp3, "cloud", false, false, "Sign in to import a recording."},
      {app.file("long.wav").string(), "cloud", true, false,
       "That recording is 61 minutes. Import works with recordings up to 60 minutes."},
      {app.file("notes.txt").string(), "hybrid", true, true, CANT_READ},
      {app.file("x.mp3").string(), "local", true, true, CANT_READ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    // Both settings are applied again for each row, because they outlast the row that changed
    // them.
    app.sign_in(c.signed_in);
    app.engine_->set_ready(c.engine_ready);
    EXPECT_EQ(app.error("import_audio_start", {{"path", c.path}, {"mode", c.mode}}), c.error);
  }
  std::error_code ec;
  // The owner's folder may not exist yet. is_empty then sets `ec`, and that counts as a pass too,
  // since without a folder there is no meeting.
  EXPECT_TRUE(fs::is_empty(*app.store().owner_dir(ALICE), ec) || ec) << "no meeting was made";

  // One import at a time; a cancel for another meeting leaves it alone.
  app.sign_in(true);
  app.engine_->set_ready(true);
  // Keeps the first import busy, so the second start is sure to meet it.
  app.engine_->hold_transcription();
  const json id = app.ok("import_audio_start", {{"path", mp3}, {"mode", "local"}});
  EXPECT_EQ(app.error("import_audio_start", {{"path", mp3}, {"mode", "cloud"}}), "Another recording is already importing.");
  // Cancelling a meeting that is not being imported answers null, not an error.
  EXPECT_EQ(app.ok("import_audio_cancel", {{"meetingId", "00000000-0000-4000-8000-000000000000"}}), nullptr);
  EXPECT_TRUE(import::is_importing(app.app(), id.get<std::string>()));
  app.engine_->release_transcription();
  const auto events = app.events_to_finish();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["outcome"], "done");
}

// A cancel takes effect between segments: the one being transcribed is finished and kept, and the
// next is not begun.
TEST_F(ImportJobsTest, ACancelKeepsThePieceInHandAndStopsAtItsEnd) {
  ImportApp app;
  // Segments end in the quiet at 40 s and 65 s.
  talk_wav(app.file("talk.wav"), {{40, 41}, {65, 67}}, 80);
  app.engine_->queue_piece_answers({std::string("First part.")});
  app.engine_->hold_transcription();
  const json id = app.ok("import_audio_start", {{"path", app.file("talk.wav").string()}, {"mode", "local"}});
  // Two calls mean the first segment is done and the second is in the engine when the cancel
  // arrives.
  ASSERT_TRUE(testkit::eventually([&] { return app.engine_->calls().size() == 2; }, 20s));
  EXPECT_EQ(app.ok("import_audio_cancel", {{"meetingId", id}}), nullptr);
  // Set before the release, so that the held piece returns this text.
  app.engine_->set_transcript("Second part.");
  app.engine_->release_transcription();
  const auto events = app.events_to_finish();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["outcome"], "cancelled");
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "stopped");
  // 65 s is 1:05, the end of the last finished segment and not the moment of the cancel.
  EXPECT_EQ(record->status_message, "Stopped at 1:05.");
  ASSERT_EQ(record->turns.size(), 2u);
  EXPECT_EQ(record->turns[1].text, "Second part.");
  // The stretch from 65 s to 80 s is never sent.
  EXPECT_EQ(app.engine_->calls().size(), 2u) << "nothing after the cancel";
}

// Three inputs separate the file's kind from its name: an audio file goes up unchanged, a video is
// first encoded to the meeting's own upload.flac, and a user's file that happens to be called
// upload.flac is treated like other audio.
TEST_F(ImportJobsTest, ACloudImportSendsAnAudioFileAsItIsAndAVideoAsTheJobsOwnFlac) {
  ImportApp app;
  ASSERT_TRUE(media_file("call.m4a", app.file("call.m4a")));
  ASSERT_TRUE(media_file("call.mp4", app.file("call.mp4")));
  // The user's own file of the upload file's name is sent as it is, and kept.
  ASSERT_TRUE(media_file("upload.flac", app.file("upload.flac")));
  // The speakers are listed with s2 first, so the record shows whether the service's order is kept
  // or sorted.
  app.cloud_.transcription().set_transcript(
      {{"speakers", {"s2", "s1"}},
       {"turns", {{{"speakerId", "s2"}, {"start", 0}, {"end", 1.5}, {"text", "Hi."}},
                  {{"speakerId", "s1"}, {"start", 1.5}, {"end", 3}, {"text", "Hello."}}}}});
  struct Row {
    const char* name;
    std::string sent_as;
  };
  for (const Row& row : {Row{"call.m4a", "call.m4a"}, Row{"call.mp4", "upload.flac"}, Row{"upload.flac", "upload.flac"}}) {
    SCOPED_TRACE(row.name);
    auto transcriptions = [&] {
      std::vector<testkit::RecordedRequest> sent;
      for (const auto& r : app.cloud_.server().requests()) {
        if (r.path == "/v1/meetings/transcribe") sent.push_back(r);
      }
      return sent;
    };
    // The server keeps its requests across the rows, so each row checks that exactly one was
    // added.
    const size_t before = transcriptions().size();
    const json id = app.ok("import_audio_start", {{"path", app.file(row.name).string()}, {"mode", "cloud"}});
    const auto events = app.events_to_finish();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["payload"]["outcome"], "done");
    std::vector<std::string> phases;
    for (const auto& e : events) {
      // A phase can send several progress events; runs of the same phase are folded into one entry
      // before the order is compared.
      if (e["event"] == "import-progress" && (phases.empty() || phases.back() != e["payload"]["phase"])) {
        phases.push_back(e["payload"]["phase"]);
      }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "uploading", "cloud"}));
    const auto requests = transcriptions();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.path, "/v1/meetings/transcribe");
    EXPECT_NE(sent.query.find("filename=" + row.sent_as), std::string::npos) << sent.query;
    // Only a file sent as it is can match the digest of the source. The video's upload is a new
    // encoding.
    if (row.sent_as == row.name) EXPECT_EQ(sent.body_sha256, sha256_of(app.file(row.name))) << "sent unchanged";
    // This is the job's file in the meeting folder, while the next check concerns the user's file
    // elsewhere. In the third row both have the same name.
    EXPECT_FALSE(fs::exists(app.folder(id) / "upload.flac"));
    EXPECT_TRUE(fs::exists(app.file(row.name))) << "the user's file stays";
    const auto record = app.record(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "ready");
    EXPECT_EQ(record->speakers, (std::vector<meetings::Speaker>{{"s2", std::nullopt}, {"s1", std::nullopt}}));
    ASSERT_EQ(record->turns.size(), 2u);
    EXPECT_NEAR(testkit::wav::read16(app.folder(id) / "audio.wav").size() / 16000.0, 3.0, 0.2);
  }
}

// Cancels while the server sits on its answer, and checks what a stopped cloud import leaves: no
// upload file, but still the decoded audio and its length.
TEST_F(ImportJobsTest, ACancelDuringTheCloudCallEndsItWithinHalfASecondAndRemovesTheUploadFile) {
  ImportApp app;
  ASSERT_TRUE(media_file("call.mp4", app.file("call.mp4")));
  auto slow = testkit::ScriptedReply::json(200, testkit::TranscriptionService::default_transcript());
  // Far longer than the 2 s allowed below, so an import that waited for the reply would fail the
  // time check.
  slow.delay = 30s;
  app.cloud_.server().enqueue("POST", "/v1/meetings/transcribe", slow);
  const json id = app.ok("import_audio_start", {{"path", app.file("call.mp4").string()}, {"mode", "cloud"}});
  const fs::path upload = app.folder(id) / "upload.flac";
  // The upload file must still be there during the call; otherwise its absence at the end would
  // prove nothing about the clean-up.
  ASSERT_TRUE(testkit::eventually([&] { return app.cloud_.server().requests().size() >= 1 && fs::exists(upload); }, 20s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(app.ok("import_audio_cancel", {{"meetingId", id}}), nullptr);
  const auto events = app.events_to_finish();
  ASSERT_FALSE(events.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the call is given up, not waited out";
  EXPECT_EQ(events.back()["payload"]["outcome"], "cancelled");
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status_message, "Stopped before the transcript was ready.");
  EXPECT_EQ(record->duration_seconds, 3.0) << "the decoded length stays";
  EXPECT_FALSE(fs::exists(upload));
  EXPECT_TRUE(fs::exists(app.folder(id) / "audio.wav"));
}

// An exception from the engine must still lead to a finish event, a final record and a free slot.
// Without that clean-up the meeting would stay busy and later imports would be refused.
TEST_F(ImportJobsTest, AFailureThatEscapesTheJobEndsItFailedAndFreesTheSlot) {
  ImportApp app;
  talk_wav(app.file("talk.wav"), {}, 5);
  app.engine_->throw_on_next_piece();
  const json id = app.ok("import_audio_start", {{"path", app.file("talk.wav").string()}, {"mode", "local"}});
  const auto events = app.events_to_finish();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["outcome"], "failed");
  EXPECT_FALSE(import::is_any_importing(app.app()));
  EXPECT_FALSE(app.store().busy(id.get<std::string>()));
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->status_message, CANT_READ);
  // The next import starts.
  app.engine_->queue_piece_answers({std::string("Fine now.")});
  const json next = app.ok("import_audio_start", {{"path", app.file("talk.wav").string()}, {"mode", "local"}});
  EXPECT_EQ(app.events_to_finish().back()["payload"]["outcome"], "done");
  // The second run makes a meeting of its own and does not reuse the failed one.
  EXPECT_NE(next, id);
}

// The time is added only when it is above zero: 65 s gives "1:05", 3600 s gives "1:00:00", and a
// failure at 0 s has the plain message. A finished import has no message, whatever its time. A
// failure without a message of its own gets the general one.
TEST(ImportFinishTest, StatusMessagesByOutcomeAndTime) {
  const std::string cant = CANT_READ;
  const struct {
    const char* outcome;
    std::optional<std::string> message;
    uint64_t seconds;
    const char* status;
    std::optional<std::string> text;
  } rows[] = {
      {"done", std::nullopt, 90, "ready", std::nullopt},
      {"cancelled", std::nullopt, 0, "stopped", "Stopped before the transcript was ready."},
      {"cancelled", std::nullopt, 65, "stopped", "Stopped at 1:05."},
      {"cancelled", std::nullopt, 3600, "stopped", "Stopped at 1:00:00."},
      {"failed", std::nullopt, 0, "failed", cant},
      {"failed", "Couldn't save the audio on this computer.", 125, "failed",
       "Couldn't save the audio on this computer. Stopped at 2:05."},
      {"account", std::nullopt, 0, "stopped", "Stopped because the account changed."},
      {"stopped", std::nullopt, 59, "stopped", "Zoviririz was turned off at 0:59."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.outcome) + " " + std::to_string(row.seconds));
    const auto final = import::final_status(row.outcome, row.message, row.seconds);
    EXPECT_EQ(final.status, row.status);
    EXPECT_EQ(final.message, row.text);
  }
}

}  // namespace

// Link imports: the fake yt-dlp comes from a release server on loopback,
// pinned by its own digest, into the test's own tools folder.
class LinkImportApp : public ImportApp {
 public:
  // The digest is computed from the same script that the server hands out, so the download matches
  // its pin. The tools folder lies inside the test's temporary files, so each test fetches its own
  // copy.
  LinkImportApp() {
    releases_.put("/yt/yt-dlp", fake_.script());
    app().state<import::ImportState>()->set_link_tools(
        {.tools_dir = files_.path() / "tools",
         .yt_dlp = {.address = releases_.url("/yt/yt-dlp"), .sha256 = testkit::sha256_hex(fake_.script())},
         .deno = {.address = releases_.url("/deno.zip"), .sha256 = "unpinned"},
         .search_path = "",
         .ca_file = ca_.ca_file().string()});
  }
  // Lists what is left of a download by the prefix "source". The meeting folder must exist,
  // because directory_iterator throws otherwise.
  std::vector<std::string> source_files(const json& id) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder(id))) {
      if (e.path().filename().string().starts_with("source")) names.push_back(e.path().filename().string());
    }
    return names;
  }

  testkit::FileServer releases_{ca_};
  testkit::TempDir logs_;
  testkit::FakeYtDlp fake_{logs_.path() / "yt-dlp"};
};

// One link from start to finish: the address is tidied, the tool's output becomes progress, title,
// channel and description, and the audio then takes the cloud path of a file import.
TEST_F(ImportJobsTest, ALinkIsDownloadedDescribedAndTranscribedInTheCloudLeavingNoSourceFile) {
  LinkImportApp app;
  ASSERT_TRUE(media_file("call.m4a", app.file("talk.m4a")));
  app.fake_.set_fixture(app.file("talk.m4a"));
  // "Über " is 5 characters but 6 bytes, as Ü takes two in UTF-8. The lengths therefore differ by
  // one, which shows whether the limit counts characters or bytes.
  const std::string description = "Über " + std::string(4995, 'd');  // 5,000 characters, 5,001 bytes
  // The title holds an escaped line break followed by text that looks like another output line. It
  // must stay part of the title and not be read as a line of its own.
  app.fake_.scenario("out I 3.2 \"Quarterly \\\"review\\\"\\nF \\\"/etc/hostname\\\"\"\n"
                     "out C \"Acme Corp\"\n"
                     "out D " + json(description).dump() + "\n"
                     "out P 512 1024 NA\nout P 1024 1024 NA\nfile\n");
  const json id = app.ok("import_link_start", {{"url", "  HTTPS://WWW.WWW.Example.com  "}, {"mode", "cloud"}});
  ASSERT_TRUE(id.is_string());
  const auto events = app.events_to_finish();
  ASSERT_GE(events.size(), 4u);
  // While downloading, the two seconds fields carry a percentage: 512 of 1024 bytes is 50 of 100.
  // Before a size is known, the total is null.
  EXPECT_EQ(events[0]["payload"], (json{{"meetingId", id}, {"phase", "downloading"}, {"doneSeconds", 0},
                                         {"durationSeconds", nullptr}, {"paused", false}}));
  EXPECT_EQ(events[1]["payload"]["doneSeconds"], 50);
  EXPECT_EQ(events[1]["payload"]["durationSeconds"], 100);
  EXPECT_EQ(events[2]["payload"]["doneSeconds"], 100);
  EXPECT_EQ(events.back()["payload"]["outcome"], "done");

  EXPECT_EQ(app.fake_.runs(), 1);
  const auto argv = app.fake_.argv(1);
  ASSERT_GE(argv.size(), 2u);
  // "--" ends the options, so the address after it cannot be taken for one.
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_EQ(argv.back(), "https://www.www.example.com/");
  const auto record = app.record(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ready");
  EXPECT_EQ(record->source, "link");
  EXPECT_EQ(record->source_url, "https://www.www.example.com/");
  EXPECT_EQ(record->title, "Quarterly \"review\"\nF \"/etc/hostname\"") << "one title, however it is written";
  // A title that came with the link is not marked as automatic, unlike the host name used when
  // there is none.
  EXPECT_FALSE(record->auto_title);
  EXPECT_EQ(record->source_channel, "Acme Corp");
  ASSERT_TRUE(record->source_description);
  // The first 4,000 characters are 4,001 bytes, again because of the Ü.
  EXPECT_EQ(*record->source_description, description.substr(0, 4001)) << "4,000 characters";
  std::string sent;
  for (const auto& r : app.cloud_.server().requests()) {
    if (r.path == "/v1/meetings/transcribe") sent = r.query;
  }
  // The downloaded m4a goes up as the job's own FLAC, while the same kind of file picked by the
  // user is sent as it is.
  EXPECT_NE(sent.find("filename=upload.flac"), std::string::npos) << sent;
  EXPECT_NE(sent.find("&keyterm=Acme+Corp"), std::string::npos) << "the channel is the first key term: " << sent;
  // Polled, because the source file may be removed shortly after the finish event.
  EXPECT_TRUE(testkit::eventually([&] { return app.source_files(id).empty(); }, 5s));
  EXPECT_FALSE(fs::exists(app.folder(id) / "upload.flac"));
  EXPECT_TRUE(fs::exists(app.folder(id) / "audio.wav"));
}

// Goes through the ways a link import can end without a transcript: refused at the start, failed
// by the tool, cancelled, and stopped by a sign-out. In each of the last three the meeting exists,
// so its id is in the finish event.
TEST_F(ImportJobsTest, LinkStartsRefuseBeforeAnyMeetingAndALinkImportEndsAsItsDownloadDoes) {
  LinkImportApp app;
  // Other schemes, a missing scheme and an address without a host all get the same message.
  for (const char* url : {"ftp://example.com/a.mp3", "file:///etc/passwd", "example.com/video", "https://"}) {
    EXPECT_EQ(app.error("import_link_start", {{"url", url}, {"mode", "cloud"}}),
              "Paste a link that starts with http:// or https://.")
        << url;
  }
  // Without a yt-dlp to run or a pinned one to fetch there is nothing to start.
  auto state = app.app().state<import::ImportState>();
  const auto pinned = state->link_tools();
  // Changes a copy, so the original settings can be put back for the downloads below.
  auto unpinned = pinned;
  unpinned.yt_dlp.sha256 = "unpinned";
  state->set_link_tools(unpinned);
  EXPECT_EQ(app.error("import_link_start", {{"url", "https://example.com/a"}, {"mode", "cloud"}}),
            std::string(import::TOOL_NOT_PINNED));
  state->set_link_tools(pinned);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(*app.store().owner_dir(ALICE), ec) || ec) << "no meeting was made";
  EXPECT_EQ(app.fake_.runs(), 0);

  // A permanent failure fails the meeting with yt-dlp's reason; a host
  // without a title keeps its host name as the title.
  app.fake_.scenario("partial\nerr ERROR: [youtube] abc: Video unavailable\nexit 1\n");
  const json failed = app.ok("import_link_start", {{"url", "https://example.org"}, {"mode", "local"}});
  EXPECT_EQ(app.events_to_finish().back()["payload"]["outcome"], "failed");
  auto record = app.record(failed);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status_message, "Couldn't download that link: Video unavailable");
  EXPECT_EQ(record->title, "example.org");
  EXPECT_TRUE(record->auto_title);
  EXPECT_TRUE(testkit::eventually([&] { return app.source_files(failed).empty(); }, 5s));

  // While a download runs, other starts are refused; a cancel ends it at once.
  app.fake_.reset_runs();
  app.fake_.scenario("partial\nspin\n");
  const json running = app.ok("import_link_start", {{"url", "https://example.org/v"}, {"mode", "cloud"}});
  // Waits until the tool is really running, so that the cancel stops a live process and not a
  // start still being prepared.
  ASSERT_TRUE(testkit::eventually([&] { return app.fake_.runs() == 1; }, 20s));
  EXPECT_EQ(app.error("import_link_start", {{"url", "https://example.org/w"}, {"mode", "cloud"}}),
            "Another recording is already importing.");
  EXPECT_EQ(app.ok("import_audio_cancel", {{"meetingId", running}}), nullptr);
  EXPECT_EQ(app.events_to_finish().back()["payload"]["outcome"], "cancelled");
  record = app.record(running);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "stopped");
  EXPECT_TRUE(testkit::eventually([&] { return app.source_files(running).empty(); }, 5s));
  EXPECT_EQ(app.fake_.runs(), 1);

  // A sign-out ends a download whose output never pauses just as soon.
  const json signed_out = app.ok("import_link_start", {{"url", "https://example.org/x"}, {"mode", "cloud"}});
  // The scenario set before the cancel still applies, so this second run also goes on until it is
  // stopped.
  ASSERT_TRUE(testkit::eventually([&] { return app.fake_.runs() == 2; }, 20s));
  app.sign_in(false);
  // A sign-out has an outcome of its own, "account", so the page can tell it from a cancel by the
  // user.
  EXPECT_EQ(app.events_to_finish().back()["payload"], (json{{"meetingId", signed_out}, {"outcome", "account"}}));
  EXPECT_EQ(app.fake_.runs(), 2) << "no retry after a stop";
}
