// The dictation session's cells: presses and their refusals, releases, the
// per-session transcript, the once-only completion, the usage figures and
// the payload records; then the whole press-to-completion path on an App.
#include "dictation/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "dictation/activity_port.h"
#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "shell/captured_stdout.h"
#include "support/eventually.h"
#include "support/in_process_shell.h"

namespace dictation {
// Sits in namespace dictation because GoogleTest finds PrintTo by argument-dependent lookup. A
// failed comparison of usage payloads then shows JSON instead of raw bytes.
void PrintTo(const UsageSessionPayload& p, std::ostream* os) { *os << p.to_json().dump(); }
}  // namespace dictation

namespace {

using dictation::HotkeyKind;
using dictation::Session;
using namespace std::chrono_literals;

// The session takes the time as an argument, so the tests pass offsets from this value and compare
// durations exactly, without sleeping.
constexpr uint64_t T0 = 1767225600000;  // wall-clock ms of the first press

// An audio queue end that keeps what it is sent and reports its own destruction, which is how a
// test sees the session let go of its queue.
class RecordingSender : public dictation::AudioQueueSender {
 public:
  explicit RecordingSender(std::atomic<int>* closed) : closed_(closed) {}
  // Counts when the last shared_ptr goes, not on an explicit close, so a reference still held by
  // the test delays the count.
  ~RecordingSender() override { closed_->fetch_add(1); }
  bool send(std::vector<int16_t> chunk) override {
    // Accepts every chunk, so a false from push_audio can't originate here.
    chunks.push_back(std::move(chunk));
    return true;
  }
  std::vector<std::vector<int16_t>> chunks;

 private:
  // Not owned, and shared by several senders of one test: the counter has to outlive them all.
  std::atomic<int>* closed_;
};

// Every row first runs session 1 into the wanted state, then tries a second press. A refused press
// must leave epoch, session number and dictating flag as they were.
TEST(SessionCellsTest, OnlyAnAcceptedPressStartsASessionAndRaisesTheEpoch) {
  struct Row {
    const char* name;
    bool capturing;                      // a session is already capturing
    std::optional<uint64_t> lost_ago;    // the microphone was lost this long before the press
    const char* refused;                 // "" when the press starts session 2
  };
  // The last two rows fix the edge of the hold: with the loss at T0, a press at T0 + 29,999 is
  // refused and one at T0 + 30,000 starts.
  const Row rows[] = {
      {"idle", false, std::nullopt, ""},
      {"on-device mode changed since the press was prepared", false, std::nullopt, "mode_changed"},
      {"while capturing", true, std::nullopt, "already_recording"},
      {"29,999 ms after a lost microphone", false, 29999, "input_lost_hold"},
      {"30,000 ms after a lost microphone", false, 30000, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    ASSERT_TRUE(s.start({.now_ms = T0}).started);  // session 1
    // The loss has to be noted while session 1 still captures. The plain release that follows does
    // not lift the hold, or the 29,999 ms row would start a session.
    if (row.lost_ago) {
      ASSERT_TRUE(s.note_input_lost(1, T0));
    }
    if (!row.capturing) {
      ASSERT_TRUE(s.release(std::nullopt, T0));
    }
    // Read after the set-up, so the comparisons below show the effect of the second press alone.
    const uint64_t epoch = s.reset_epoch();
    const bool dictating = s.dictating();

    // Compared through string_view because == on two const char* compares addresses. on_device_now
    // answers false in every row, so on_device = true makes just this row disagree with the
    // current mode.
    const bool mode_changed = std::string_view(row.refused) == "mode_changed";
    auto press = s.start({.kind = HotkeyKind::Command,
                          .on_device = mode_changed,
                          .app_name = "Mail",
                          .now_ms = T0 + row.lost_ago.value_or(5),
                          .on_device_now = [] { return false; }});
    EXPECT_EQ(press.refused, row.refused);
    // True for a non-empty text: the first character of "" is the terminating zero.
    if (*row.refused) {
      EXPECT_FALSE(press.started);
      EXPECT_EQ(s.reset_epoch(), epoch);  // the running session's work is not cancelled
      EXPECT_EQ(s.current_session(), 1u);
      EXPECT_EQ(s.dictating(), dictating);
      continue;
    }
    ASSERT_TRUE(press.started);
    EXPECT_EQ(press.started->session_id, 2u);
    // The session is handed the epoch already raised by its own press, so a wait that uses it is
    // superseded by later bumps and not by its own start.
    EXPECT_EQ(press.started->epoch, epoch + 1);
    EXPECT_EQ(s.reset_epoch(), epoch + 1);
    EXPECT_TRUE(s.is_recording_active());
    EXPECT_TRUE(s.dictating());
    EXPECT_TRUE(s.command_mode_active());
    EXPECT_FALSE(s.translate_mode_active());
    auto usage = s.usage_state();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->session_id, 2u);
    EXPECT_EQ(usage->app_name, "Mail");
  }
}

// Reduces a release to its session number, so releases, wakes and cancels fit the one signature of
// Row::act.
std::optional<uint64_t> id_of(const std::optional<dictation::ReleasedSession>& r) {
  if (!r) return std::nullopt;
  return r->session_id;
}

TEST(SessionCellsTest, ReleasesWakesAndCancelsEndOnlyTheSessionTheyNameAndDropItsQueue) {
  struct Row {
    const char* name;
    // Returns the number of the session it ended, or nothing when it left session 1 running.
    std::function<std::optional<uint64_t>(Session&)> act;
    bool ends_session_1;
    // Decides which engine session 1 starts on. The two cancel rows differ in it: cancel_on_device
    // leaves a cloud session alone.
    bool on_device = false;
  };
  // nullopt releases whatever session is current, while a number must match it: release(0) names a
  // session before 1 and does nothing.
  const Row rows[] = {
      {"release", [](Session& s) { return id_of(s.release(std::nullopt, T0 + 10)); }, true},
      {"matching release", [](Session& s) { return id_of(s.release(1, T0 + 10)); }, true},
      {"release of an older session", [](Session& s) { return id_of(s.release(0, T0 + 10)); }, false},
      {"wake", [](Session& s) { return s.abandon_on_wake(); }, true},
      {"on-device cancel of a cloud session", [](Session& s) { return s.cancel_on_device(); }, false},
      {"on-device cancel", [](Session& s) { return s.cancel_on_device(); }, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    EXPECT_FALSE(s.is_recording_active());
    ASSERT_TRUE(s.start({.on_device = row.on_device, .now_ms = T0}).started);
    std::atomic<int> closed{0};
    auto sender = std::make_shared<RecordingSender>(&closed);
    ASSERT_TRUE(s.publish_transcription(1, sender));
    // The session does not keep a refused sender, so this temporary dies with the statement and
    // accounts for the first count in closed.
    EXPECT_FALSE(s.publish_transcription(2, std::make_shared<RecordingSender>(&closed)));  // not that session
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(s.push_audio({1, 2, 3}));
    // Leaves the session as the queue's sole owner. With the test's reference still alive, closed
    // would stay at 1 even after the session dropped the queue.
    sender.reset();

    auto ended = row.act(s);
    EXPECT_EQ(ended.has_value(), row.ends_session_1);
    EXPECT_EQ(s.is_recording_active(), !row.ends_session_1);
    EXPECT_EQ(s.dictating(), !row.ends_session_1);  // a release that does nothing leaves the microphone muted
    // One count is the sender refused above; the second appears when the act makes the session
    // drop its own queue.
    EXPECT_EQ(closed.load(), row.ends_session_1 ? 2 : 1);
    EXPECT_EQ(s.push_audio({4}), !row.ends_session_1);
  }

  // The on-device engine's session is the one its cancel ends.
  Session s;
  ASSERT_TRUE(s.start({.on_device = true, .now_ms = T0}).started);
  EXPECT_EQ(s.on_device_session(), 1u);
  EXPECT_EQ(s.cancel_on_device(), 1u);
  // A cancelled session leaves no usage figures behind, so nothing is left to record for it.
  EXPECT_FALSE(s.usage_state());
  // A wake raises COMPLETED to the abandoned session so a waiting finish ends.
  ASSERT_TRUE(s.start({.now_ms = T0}).started);
  EXPECT_TRUE(s.commit_direct_transcript(2, "before the sleep"));
  EXPECT_EQ(s.abandon_on_wake(), 2u);
  EXPECT_EQ(s.completed_session(), 2u);
  // Nothing the abandoned session's recognizer still sends is kept.
  EXPECT_TRUE(s.abandoned(2));
  // Refused although 2 is still the latest session number: being abandoned is enough, and the text
  // from before the wake stays as it was.
  EXPECT_FALSE(s.commit_direct_transcript(2, "after the wake"));
  EXPECT_EQ(s.transcript_of(2), "before the sleep");
}

TEST(SessionCellsTest, SegmentsBelongToTheirSessionAndAreAssembledIntoOneText) {
  Session s;
  ASSERT_TRUE(s.start({.now_ms = T0}).started);
  // Segments are trimmed and joined with one space, except before closing punctuation: "  hello ",
  // "world" and ", again" become "hello world, again".
  EXPECT_TRUE(s.commit_direct_transcript(1, "  hello "));
  EXPECT_TRUE(s.commit_direct_transcript(1, "world"));
  EXPECT_TRUE(s.commit_direct_transcript(1, ", again"));
  // A release keeps the text. It stays readable until the next start empties the list, so the
  // finishing step must take it before then.
  ASSERT_TRUE(s.release(std::nullopt, T0));
  EXPECT_EQ(s.transcript_of(1), "hello world, again");

  ASSERT_TRUE(s.start({.now_ms = T0}).started);  // session 2 empties the list
  EXPECT_FALSE(s.commit_direct_transcript(1, "late words of session 1"));
  EXPECT_TRUE(s.commit_direct_transcript(2, "fresh"));
  EXPECT_EQ(s.transcript_of(2), "fresh");
  EXPECT_EQ(s.transcript_of(1), "");
  // Session numbers start at 1, so 0 belongs to no session and its words are dropped.
  EXPECT_FALSE(s.commit_direct_transcript(0, "nobody's"));

  struct Row {
    std::vector<std::string> segments;
    std::string want;
  };
  // A blank segment disappears without leaving a second space, as in " x ", tab, "y" giving "x y".
  // An opening bracket still gets its space, unlike the closing marks.
  const Row rows[] = {
      {{}, ""},
      {{"  ", "a"}, "a"},
      {{"a", "b"}, "a b"},
      {{"a", "!"}, "a!"},
      {{"a", ")", "]", "}", ".", ":", ";", "?", ","}, "a)]}.:;?,"},
      {{"a", "(b"}, "a (b"},
      {{" x ", "\t", "y"}, "x y"},
  };
  for (const auto& row : rows) EXPECT_EQ(dictation::assemble_segments(row.segments), row.want);
}

// The duration runs from stream ready, or from the press if the stream was never ready, to the
// release, or to the moment of building if there was none.
TEST(SessionCellsTest, TheUsagePayloadCountsWordsAndMeasuresFromStreamReadyOrStart) {
  struct Row {
    const char* name;
    std::optional<uint64_t> ready_at;     // offset from the press
    std::optional<uint64_t> released_at;  // offset from the press
    uint64_t session;                     // asked for
    std::string text;
    std::optional<dictation::UsageSessionPayload> want;
  };
  // Traced: 5200 - 200 = 5000; 4000 - 0 = 4000; 9000 - 100 = 8900. A release at 100 before ready
  // at 300 gives 0 instead of wrapping round in unsigned arithmetic. The "a" and "b" literals are
  // split because a hex escape would otherwise swallow the b as another digit.
  const Row rows[] = {
      {"from stream ready", 200, 5200, 1, "one two  three\n", dictation::UsageSessionPayload{1, T0 + 5200, 3, 5000, "Notes"}},
      {"never ready", std::nullopt, 4000, 1, "word", dictation::UsageSessionPayload{1, T0 + 4000, 1, 4000, "Notes"}},
      {"never released: built now", 100, std::nullopt, 1, "a\xE2\x80\x83" "b", dictation::UsageSessionPayload{1, T0 + 9000, 2, 8900, "Notes"}},
      {"released before ready: 0", 300, 100, 1, "a", dictation::UsageSessionPayload{1, T0 + 100, 1, 0, "Notes"}},
      {"no words", 100, 200, 1, " \t ", std::nullopt},
      {"another session", 100, 200, 7, "a b", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    ASSERT_TRUE(s.start({.app_name = "Notes", .now_ms = T0}).started);
    if (row.ready_at) {
      s.mark_stream_ready(1, T0 + *row.ready_at);
      // Had this later mark replaced the first, the "from stream ready" row would measure from
      // after its release and lose its 5000 ms.
      s.mark_stream_ready(1, T0 + 99999);  // only the first counts
    }
    if (row.released_at) s.mark_released(1, T0 + *row.released_at);
    // T0 + 9000 is the time of building; it shows up as the end time in the row that was never
    // released.
    EXPECT_EQ(s.take_usage_payload(row.session, row.text, T0 + 9000), row.want);
    EXPECT_FALSE(s.usage_state());  // taken in every case
  }

  // Clearing for an older session leaves the current one's figures.
  Session s;
  ASSERT_TRUE(s.start({.now_ms = T0}).started);
  s.clear_session_usage(0);
  EXPECT_TRUE(s.usage_state());
  s.clear_session_usage(1);
  EXPECT_FALSE(s.usage_state());
}

TEST(SessionCellsTest, RoleAndPressCapturesGoOnlyToTheirOwnSession) {
  Session s;
  ASSERT_TRUE(s.start({.kind = HotkeyKind::Command, .now_ms = T0}).started);
  // The selection and the old clipboard as they stood at a press; the same value is offered to
  // sessions 1 and 3 to show who may receive it.
  const dictation::PressCapture captured{"selected words", {{"public.utf8-plain-text", "old clipboard"}}};
  EXPECT_TRUE(s.remember_capture(1, captured));
  ASSERT_TRUE(s.release(std::nullopt, T0));
  ASSERT_TRUE(s.start({.kind = HotkeyKind::Translate, .now_ms = T0}).started);  // session 2 before 1 finished

  struct Row {
    const char* name;
    uint64_t session;
    std::optional<HotkeyKind> want;
  };
  EXPECT_FALSE(s.remember_capture(1, captured));  // too late for session 1
  EXPECT_TRUE(s.translate_mode_active());
  EXPECT_FALSE(s.command_mode_active());
  // The rows share one Session and depend on their order: the older session's request must not use
  // up the role, the second takes it, and the third finds it gone.
  for (const Row row : {Row{"the older session", 1, std::nullopt}, Row{"its own", 2, HotkeyKind::Translate},
                        Row{"taken already", 2, std::nullopt}}) {
    SCOPED_TRACE(row.name);
    auto role = s.take_role(row.session);
    ASSERT_EQ(role.has_value(), row.want.has_value());
    if (role) {
      EXPECT_EQ(role->kind, *row.want);
      EXPECT_FALSE(role->capture);  // session 1's selection never reaches session 2
    }
  }
  // Taking the role also ends the mode, so a later reader does not see a translation still active.
  EXPECT_FALSE(s.translate_mode_active());

  // Taken by its own session, the capture comes back whole.
  ASSERT_TRUE(s.release(std::nullopt, T0));
  ASSERT_TRUE(s.start({.kind = HotkeyKind::Command, .now_ms = T0}).started);
  EXPECT_TRUE(s.remember_capture(3, captured));
  auto role = s.take_role(3);
  ASSERT_TRUE(role && role->capture);
  EXPECT_EQ(*role->capture, captured);
}

// Compares dumped text, since comparing JSON objects could miss a changed order. The expected
// order is not alphabetical, so to_json must not return a plain nlohmann::json, which sorts its
// keys.
TEST(SessionCellsTest, PayloadRecordsKeepTheirMemberOrder) {
  EXPECT_EQ((dictation::UsageSessionPayload{4, 1767225605000, 12, 3100, "Slack"}.to_json().dump()),
            R"({"session_id":4,"ts":1767225605000,"words":12,"duration_ms":3100,"app_name":"Slack","schema_version":2})");
  EXPECT_EQ((dictation::SpeechRecoveryPayload{4, "Could not paste.", "copy"}.to_json().dump()),
            R"({"sessionId":4,"message":"Could not paste.","action":"copy"})");
  EXPECT_EQ((dictation::AudioDeviceWarningPayload{4, "Using the default microphone."}.to_json().dump()),
            R"({"sessionId":4,"message":"Using the default microphone."})");
}

TEST(SessionCellsTest, TheFinishingWaitEndsOnCompletionANewEpochOrItsLimit) {
  Session s;
  ASSERT_TRUE(s.start({.now_ms = T0}).started);
  // Taken before the release and still valid after it: the first wait times out instead of being
  // superseded, so a release does not raise the epoch.
  const uint64_t epoch = s.reset_epoch();
  ASSERT_TRUE(s.release(std::nullopt, T0));
  EXPECT_EQ(s.wait_for_transcript(1, epoch, 20ms), dictation::TranscriptWait::TimedOut);

  // The completion may come before or during the wait, and both must give Completed. The 10 s
  // merely bound a failing run.
  std::thread completer([&] { s.raise_completed(1); });
  EXPECT_EQ(s.wait_for_transcript(1, epoch, 10s), dictation::TranscriptWait::Completed);
  completer.join();
  s.raise_completed(0);  // never lowers it
  EXPECT_EQ(s.completed_session(), 1u);

  ASSERT_TRUE(s.start({.now_ms = T0}).started);
  ASSERT_TRUE(s.release(std::nullopt, T0));
  // Has to be read after the second start, which raised the epoch, and before the thread that
  // bumps it. With session 1's epoch the wait would end as Superseded without any panic.
  const uint64_t epoch2 = s.reset_epoch();
  std::thread panic([&] { s.bump_epoch(); });
  EXPECT_EQ(s.wait_for_transcript(2, epoch2, 10s), dictation::TranscriptWait::Superseded);
  panic.join();

  s.begin_delivery(2);
  s.begin_delivery(3);  // a newer finishing step took the cell
  // Session 2 finishes late and no longer owns the cell, so its end must not clear the mark
  // session 3 has put there.
  s.end_delivery(2);
  EXPECT_EQ(s.delivery_pending_session(), 3u);
  s.end_delivery(3);
  EXPECT_EQ(s.delivery_pending_session(), 0u);
}

// Many sessions, each with its final commit, its finalize-timeout claim and
// its socket close racing each other and the next press: exactly one
// completion per session, and no segment of one session in another's text.
TEST(SessionCellsTest, RacingCompletionsCompleteEachSessionOnceAndNeverMixTexts) {
  Session s;
  constexpr int SESSIONS = 300;
  // Guarded by completions_mu while racers run; read without it at the end, once every thread has
  // been joined.
  std::map<uint64_t, int> completions;
  std::mutex completions_mu;
  // Indexed by session number; entry 0 stays empty because numbers start at 1.
  std::vector<std::string> texts(SESSIONS + 1);
  std::vector<std::thread> lingering;  // the previous session's racers, still running into this one
  for (int round = 0; round < SESSIONS; ++round) {
    auto press = s.start({.now_ms = T0 + static_cast<uint64_t>(round)});
    ASSERT_TRUE(press.started);
    const uint64_t id = press.started->session_id;
    const uint64_t epoch = press.started->epoch;
    const std::string tag = "s" + std::to_string(id);
    // Committed before any racer exists, so each session has a segment of its own ahead of the
    // racing ones.
    s.commit_direct_transcript(id, tag + "-first");
    // Shared because racers of odd rounds outlive the loop body that made them. For the same
    // reason the lambdas copy claim, id and tag, and refer only to objects declared outside the
    // loop.
    auto claim = std::make_shared<dictation::CompletionClaim>();
    auto complete = [&s, &completions, &completions_mu, claim, id] {
      // The first of the three callers gets true and the other two leave here, which keeps each
      // count at 1.
      if (!claim->claim()) return;
      s.raise_completed(id);
      std::lock_guard<std::mutex> lock(completions_mu);
      ++completions[id];
    };
    std::vector<std::thread> racers;
    racers.emplace_back([&s, complete, id, tag] {  // the final commit arrives
      s.commit_direct_transcript(id, tag + "-final");
      complete();
    });
    racers.emplace_back([&s, complete, id, tag] {  // the finalize timeout claims the latest partial
      s.commit_direct_transcript(id, tag + "-partial");
      complete();
    });
    racers.emplace_back([complete] { complete(); });  // the socket closes
    ASSERT_TRUE(s.release(std::nullopt, T0));
    if (round % 2 == 0) {
      // The finishing step waits for the completion, then takes the text.
      EXPECT_EQ(s.wait_for_transcript(id, epoch, 10s), dictation::TranscriptWait::Completed);
    }
    // Must come before the next start, which empties the list. Odd rounds have not waited, so they
    // take whatever segments have arrived by now.
    texts[id] = s.transcript_of(id);
    // By this point the previous odd round's racers have been free to run against this session's
    // start, commits and release; their late commits carry the older number and must be refused.
    for (auto& t : lingering) t.join();
    lingering.clear();
    if (round % 2 == 0) {
      for (auto& t : racers) t.join();
    } else {
      lingering = std::move(racers);  // the next press comes at once, while these still run
    }
  }
  for (auto& t : lingering) t.join();
  ASSERT_EQ(completions.size(), static_cast<size_t>(SESSIONS));
  for (const auto& [id, count] : completions) EXPECT_EQ(count, 1) << "session " << id;
  for (uint64_t id = 1; id <= SESSIONS; ++id) {
    // The trailing dash keeps session 1 from accepting words of session 12: "s1-" does not match
    // "s12-".
    const std::string own = "s" + std::to_string(id) + "-";
    std::string rest = texts[id];
    size_t pos = 0;
    // Looks at the start of each segment, then skips to the next space, because "-first" contains
    // an s that is no tag. In "s12-first s12-final" it checks positions 0 and 10.
    while ((pos = rest.find('s', pos)) != std::string::npos) {
      EXPECT_EQ(rest.compare(pos, own.size(), own), 0) << "session " << id << ": " << texts[id];
      pos = rest.find(' ', pos);
      if (pos == std::string::npos) break;
    }
  }
  // Late racers of older sessions also raise this value, and none of them may pull it below the
  // last session.
  EXPECT_EQ(s.completed_session(), static_cast<uint64_t>(SESSIONS));
}

// ---- on an App ----

class DictationApp : public testkit::InProcessShell {
 public:
  // An App with the dictation state and one window but no recorder or recognizer attached, so the
  // tests supply hooks, transcript and completions themselves.
  DictationApp() {
    host::Builder builder;
    builder.desktop(desktop()).manage(std::make_shared<dictation::DictationState>(desktop()->clock_handle()));
    host::WindowDefinition main;
    main.label = "main";
    start(builder, {main}, /*expect_ready=*/true, nullptr);
  }
};

TEST(SessionAppTest, APressOpensTheRecordAndTheFirstCompletionAloneActs) {
  DictationApp shell;
  host::App& app = shell.app();
  auto& d = dictation::state(app);
  // Counts the resets of session 1 alone, and atomically, since events may be heard on another
  // thread; hence the polling further down.
  std::atomic<int> stream_resets{0};
  app.listen("stream-reset", [&](const nlohmann::json& payload) {
    if (payload == nlohmann::json{{"session_id", 1}}) stream_resets.fetch_add(1);
  });
  std::vector<dictation::StartedSession> started;
  std::vector<dictation::ReleasedSession> released;
  // The handlers run these hooks before they return: the vectors are read straight after each
  // press or release, with no wait and no lock.
  d.session.set_hooks({[&](host::App&, const dictation::StartedSession& s) { started.push_back(s); },
                       [&](host::App&, const dictation::ReleasedSession& r) { released.push_back(r); }});

  shelltest::CapturedStdout out;
  // Accepted first, so the refused Dictation press that follows must change neither the session's
  // number nor its "translate" mode field.
  dictation::handle_hotkey_pressed(app, HotkeyKind::Translate);
  dictation::handle_hotkey_pressed(app, HotkeyKind::Dictation);  // refused: session 1 is capturing
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].session_id, 1u);
  EXPECT_TRUE(dictation::is_recording_active(app));
  EXPECT_EQ(d.timing.current_session(), 1u);
  EXPECT_EQ(d.timing.fields_of(1), (std::vector<std::pair<std::string, std::string>>{
                                       {"mode", "translate"}, {"command_mode", "false"}}));

  EXPECT_TRUE(dictation::commit_direct_transcript(app, 1, "bonjour"));
  dictation::handle_hotkey_released(app);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].session_id, 1u);
  EXPECT_FALSE(dictation::is_recording_active(app));

  // One claim for both completions, as when a socket close and a connection end report the same
  // session. The loser's reason is dropped, so the record keeps the first.
  dictation::CompletionClaim claim;
  EXPECT_TRUE(dictation::complete_session_once(app, 1, claim, "socket closed"));
  EXPECT_FALSE(dictation::complete_session_once(app, 1, claim, "connection ended"));
  EXPECT_EQ(d.session.completed_session(), 1u);
  // One from the release ("stop-and-process", then "stream-reset"), one from the completion.
  EXPECT_TRUE(testkit::eventually([&] { return stream_resets.load() == 2; }, 5s));
  EXPECT_EQ(d.session.transcript_of(1), "bonjour");

  // Read before finish, which closes the record. The reason "socket closed" is stored as
  // socket_closed, so the space does not split the key=value line.
  auto fields = d.timing.fields_of(1);
  EXPECT_EQ(fields.back(), (std::pair<std::string, std::string>{"asr_complete_reason", "socket_closed"}));
  dictation::dictation_timing::finish(app, 1);
  EXPECT_TRUE(testkit::eventually(
      [&] { return out.has_line("[ElevenLabs] Marking session paste-ready (socket closed); socket cleanup may continue in background."); },
      5s));
  const auto lines = out.lines();
  // Without this flag the loop would pass when no summary line was printed at all.
  bool summary = false;
  for (const auto& line : lines) {
    if (line.find("[DictationTiming] session=1 ") == std::string::npos) continue;
    summary = true;
    // Nothing here set an outcome before finish, so the summary says unknown; the fields follow in
    // the order they were recorded.
    EXPECT_NE(line.find(" outcome=unknown mode=translate command_mode=false asr_complete_reason=socket_closed "
                        "hotkey_received_ms="),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("bonjour"), std::string::npos);  // no dictated words in the log
  }
  EXPECT_TRUE(summary);
  EXPECT_EQ(stream_resets.load(), 2);

  // A lost microphone releases only its own capturing session, and holds presses off.
  dictation::handle_hotkey_pressed(app, HotkeyKind::Dictation);  // session 2
  // Session 1 is long finished: a late loss report for it must not stop session 2, which is
  // capturing now.
  EXPECT_FALSE(dictation::release_after_input_loss(app, 1));
  EXPECT_TRUE(dictation::is_recording_active(app));
  EXPECT_TRUE(dictation::release_after_input_loss(app, 2));
  EXPECT_FALSE(dictation::is_recording_active(app));
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[1].session_id, 2u);
  EXPECT_EQ(d.timing.fields_of(2).back(), (std::pair<std::string, std::string>{"input_lost", "device_unavailable"}));
  dictation::handle_hotkey_pressed(app, HotkeyKind::Dictation);  // within 30 s: ignored
  // A press refused by the hold does not reach the start hook, so the count stays at 2 until the
  // key has been let go.
  EXPECT_EQ(started.size(), 2u);
  dictation::handle_hotkey_released(app);  // the release ends the hold
  dictation::handle_hotkey_pressed(app, HotkeyKind::Dictation);
  EXPECT_EQ(started.size(), 3u);
  EXPECT_TRUE(testkit::eventually([&] { return out.has_line("[Audio] Input lost during session 2; releasing."); }, 5s));

  // A panic reset supersedes whatever is in flight and disarms the follow-up.
  d.follow_up.arm({{"user", "hi"}});
  // The epoch a finishing step would have been holding; the reset makes it stale, so the wait
  // below ends at once although session 3 has not completed.
  const uint64_t before = d.session.reset_epoch();
  EXPECT_EQ(dictation::execute_overlay_panic_reset(app), before + 1);
  EXPECT_EQ(d.session.wait_for_transcript(3, before, 1s), dictation::TranscriptWait::Superseded);
  EXPECT_FALSE(d.follow_up.armed());
  EXPECT_TRUE(testkit::eventually(
      [&] { return out.has_line("[PanicReset] RESET_EPOCH bumped to " + std::to_string(before + 1)); }, 5s));

  // A wake abandons the capturing session and closes its record.
  dictation::handle_system_wake(app);
  EXPECT_FALSE(dictation::is_recording_active(app));
  EXPECT_EQ(d.session.completed_session(), 3u);
  // Session 1 was closed by finish and session 3 by the wake, which leaves one.
  EXPECT_EQ(d.timing.open_count(), 1u);  // session 2's record is still waiting for its finish
  EXPECT_TRUE(testkit::eventually(
      [&] {
        // Both texts must be on the same line, or another session's outcome could satisfy the
        // check.
        for (const auto& line : out.lines()) {
          if (line.find("[DictationTiming] session=3 ") != std::string::npos &&
              line.find(" outcome=abandoned_on_wake ") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      5s));
}

}  // namespace

// What other areas read (dictation/activity_port.h): dictating, capturing and
// delivery pending, each change signalled once, with the new facts readable
// in the signal.
TEST(SessionAppTest, TheActivityPortSignalsEveryChangeOfWhatOtherAreasRead) {
  DictationApp shell;
  host::App& app = shell.app();
  auto& s = dictation::state(app).session;
  std::vector<std::string> seen;  // "dictating capturing pending" at each signal
  // Asks the port afresh at each signal, so a signal sent ahead of its change would record the old
  // letters and fail the final comparison.
  auto facts = [&] {
    return std::string(dictation::dictating(app) ? "D" : "-") + (dictation::capturing(app) ? "C" : "-") +
           (dictation::delivery_pending(app) ? "P" : "-");
  };
  {
    // Declared after seen and facts, which its callback uses, so it is gone before either of them.
    // The block ends the watch ahead of the last start.
    dictation::ActivityWatch watch(app, [&] { seen.push_back(facts()); });
    ASSERT_TRUE(s.start({.now_ms = T0}).started);
    EXPECT_TRUE(dictation::in_progress(app));
    // Dictating and capturing both end here but give one signal: "DC-" goes to "---" with no
    // half-changed step between.
    ASSERT_TRUE(s.release(std::nullopt, T0 + 100));
    s.begin_delivery(1);
    s.begin_delivery(1);  // no change, no signal
    s.end_delivery(2);    // another session's: no change
    s.end_delivery(1);
    EXPECT_FALSE(dictation::in_progress(app));
    ASSERT_TRUE(s.start({.now_ms = T0 + 200}).started);
    EXPECT_TRUE(s.abandon_on_wake());
    EXPECT_FALSE(s.abandon_on_wake()) << "nothing capturing, nothing dictating";
  }
  ASSERT_TRUE(s.start({.now_ms = T0 + 300}).started);  // the watch has ended
  // In order: start, release, delivery begun, delivery ended, second start, wake. The repeated
  // begin, the foreign end, the second wake and the start after the watch add nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"DC-", "---", "--P", "---", "DC-", "---"}));
}
