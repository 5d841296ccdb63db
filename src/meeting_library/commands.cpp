/*
 * Answers the page's meeting commands by tying each command name to a body that runs on the
 * blocking pool. A typical body finds the signed-in user, then the store, then the meeting's
 * folder, and returns the first failure it meets. Small edits share one path: the input is cleaned
 * first, then a change function is handed to the store's update. Listing also does upkeep, as it
 * repairs meetings left in an unfinished status and applies audio retention. The answer types near
 * the end describe the JSON the bodies build, so the two must change together.
 */
#include "meeting_library/commands.h"

#include <algorithm>
#include <system_error>

#include "account/gateway_port.h"
#include "host/app.h"
#include "host/runtime.h"
#include "meeting_audio/level_strip.h"
#include "meeting_library/audio_retention.h"
#include "meeting_library/codes.h"
#include "meeting_library/edits.h"
#include "meeting_library/save_files.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meeting_sync/meeting_sync.h"
#include "meetings/record.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace meeting_library::commands {
namespace {

namespace fs = std::filesystem;
using ipc::Answer;
using ipc::Call;
using ipc::OrderedAnswer;
using nlohmann::json;
using nlohmann::ordered_json;

// Written into the record's status_message by meetings_list, so it stays in the meeting's file and
// is not just shown once.
constexpr const char* STOPPED_MESSAGE = "Stopped when Sorvane quit.";
constexpr const char* DELETE_WHILE_BUSY = "Stop the recording or transcription before deleting this meeting.";
constexpr const char* UNREADABLE_AUDIO = "Couldn't read the audio.";

// Both helpers pair a code, which the page matches, with the text it shows, so the bodies can't
// mix them up.
common::Error signed_out() { return common::Error(codes::SIGNED_OUT, std::string(meetings::SIGN_IN_TO_USE_MEETINGS)); }
common::Error unknown_meeting() {
  return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
}

// The signed-in user; nothing when nobody is (an empty id counts as nobody).
std::optional<std::string> owner(host::App& app) {
  // The empty id is turned away here, so no later step builds a folder path from an empty user
  // name.
  auto user = account::gateway_user(app);
  if (!user || user->empty()) return std::nullopt;
  return user;
}

// The App's store; every App the shell builds has one.
common::Result<std::shared_ptr<meetings::MeetingStore>> store_of(host::App& app) {
  // A missing store is reported as an unknown meeting, so callers have one failure to pass on and
  // can use the pointer unchecked afterwards.
  auto store = app.state<meetings::MeetingStore>();
  if (!store) return unknown_meeting();
  return store;
}

// Bytes as text, sequences that are not UTF-8 made U+FFFD.
std::string as_text(const std::string& bytes) { return text::unicode::to_utf8(text::unicode::to_scalars(bytes)); }

// A row whose body runs on the blocking pool and answers from there.
ipc::DeferredBody on_blocking_pool(ipc::Body body) {
  // The row's function can be called many times, so each call copies body, while the call and its
  // reply are moved into the task. The task then owns what it needs after this function has
  // returned.
  return [body = std::move(body)](Call call, ipc::Reply reply) {
    host::runtime::spawn_blocking([body, call = std::move(call), reply = std::move(reply)] { reply(body(call)); });
  };
}
// The same for bodies whose answer keeps its key order. Errors go through the plain reply and only
// a value goes through ordered, which is why the two cases are split here.
ipc::DeferredBody on_blocking_pool(ipc::OrderedBody body) {
  return [body = std::move(body)](Call call, ipc::Reply reply) {
    host::runtime::spawn_blocking([body, call = std::move(call), reply = std::move(reply)] {
      auto answer = body(call);
      if (!answer) return reply(answer.take_error());
      reply.ordered(*answer);
    });
  };
}

// An edit through the store's update rule: null, or the rule's failure.
Answer edit(const Call& call, const std::function<void(meetings::Meeting&)>& change) {
  // The callers' change functions capture locals by reference, and meeting_set_speaker_name reads
  // a captured result once this returns. Both rely on update running the change before it returns,
  // never storing it for later.
  auto user = owner(call.app());
  if (!user) return signed_out();
  auto store = store_of(call.app());
  if (!store) return store.take_error();
  auto done = (*store)->update(*user, call.text("id"), change);
  if (!done) return done.take_error();
  return json(nullptr);
}

// These two statuses mean work in progress. On a meeting the store does not hold busy, they are
// left over from a run that ended early.
bool stale(const std::string& status) { return status == "recording" || status == "transcribing"; }

OrderedAnswer meetings_list(const Call& call) {
  host::App& app = call.app();
  auto user = owner(app);
  // Signed out is an empty list rather than an error, unlike in the commands that open one
  // meeting.
  if (!user) return ordered_json::array();
  auto store = store_of(app);
  if (!store) return store.take_error();
  auto dir = (*store)->owner_dir(*user);
  if (!dir) return dir.take_error();
  auto rows = meetings::list_in(*dir);
  // The usual case has nothing to repair and skips both the updates and the second reading of the
  // folder.
  if (std::any_of(rows.begin(), rows.end(), [](const auto& row) { return stale(row.status); })) {
    for (const auto& row : rows) {
      // A busy meeting is really being recorded or transcribed now, so its status is true and must
      // stay.
      if (!stale(row.status) || (*store)->busy(row.id)) continue;
      // A failure here (the meeting went meanwhile, a failed write) leaves that one as it is.
      (void)(*store)->update(*user, row.id, [](meetings::Meeting& m) {
        // The status is tested again on the record being updated, because it may have changed
        // since the rows were listed. A meeting that finished in between keeps its new status.
        if (!stale(m.status)) return;
        m.status = "stopped";
        m.status_message = STOPPED_MESSAGE;
      });
    }
    // The rows in hand still carry the old status, so they are read again to answer with the
    // repaired ones.
    rows = meetings::list_in(*dir);
  }
  // Runs after the rows are read and returns nothing, so no failure in retention can spoil the
  // list.
  apply_audio_retention(app, *user);
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) out.push_back(meetings::to_json(row));
  return out;
}

OrderedAnswer meeting_get(const Call& call) {
  host::App& app = call.app();
  auto user = owner(app);
  if (!user) return signed_out();
  auto store = store_of(app);
  if (!store) return store.take_error();
  auto dir = (*store)->meeting_dir(*user, call.text("id"));
  if (!dir) return dir.take_error();
  // A record too large to read answers so, rather than as a meeting that is not there.
  auto record = meetings::read_record(*dir);
  if (!record) return record.take_error();

  // The recording is looked up on disk and not taken from the record, which only names the device
  // that holds it.
  std::optional<fs::path> audio = meetings::recording_file(*dir);
  std::optional<uintmax_t> bytes;
  if (audio) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(*audio, ec);
    // The file can go between the lookup and this call. Then bytes stays empty, here is false, and
    // audioPath and audioBytes are both null, never a path without a size.
    if (!ec) bytes = size;
  }
  const bool here = audio && bytes;
  std::optional<meeting_notes::SummaryJobs::Entry> job;
  // A job is looked up by the record's own id. Without the notes state, job stays empty, which
  // reads as no summary under way and no error.
  if (auto notes = app.state<meeting_notes::MeetingNotesState>()) job = notes->summaries.find(record->id);
  std::optional<std::string> elsewhere;
  // Another device's name is given only when no recording can be used here and the record names a
  // device other than this one. A recording missing from this very computer therefore gives null.
  if (record->audio_device && !here && meeting_sync::device(app).id != record->audio_device->id) {
    elsewhere = record->audio_device->name;
  }

  // The record's keys come first and the five below are added after them, in the order
  // meeting_detail lists them.
  ordered_json out = meetings::ordered(*record);
  // The path passes through as_text because a file name on disk may hold bytes that are not UTF-8,
  // and the JSON library throws by default when it writes such a string.
  out["audioPath"] = here ? ordered_json(as_text(audio->string())) : ordered_json(nullptr);
  out["audioBytes"] = here ? ordered_json(static_cast<uint64_t>(*bytes)) : ordered_json(nullptr);
  // An entry with an error is a job that failed, so it counts as summaryError and not as
  // summarizing. At most one of the two is set.
  out["summarizing"] = job && !job->error;
  out["summaryError"] = job && job->error ? ordered_json(*job->error) : ordered_json(nullptr);
  out["audioElsewhere"] = elsewhere ? ordered_json(*elsewhere) : ordered_json(nullptr);
  return out;
}

Answer meeting_delete(const Call& call) {
  host::App& app = call.app();
  auto user = owner(app);
  if (!user) return signed_out();
  auto store = store_of(app);
  if (!store) return store.take_error();
  const std::string& id = call.text("id");
  // Checked before the lock is taken, so a meeting in use is refused without waiting.
  if ((*store)->busy(id)) return common::Error(codes::MEETING_BUSY, DELETE_WHILE_BUSY);
  {
    // The lock covers finding the folder and removing it, and the braces release it before the
    // announcement and the sync request below. Any failure returns from inside the block, so
    // neither is sent for a meeting that was not deleted.
    auto guard = (*store)->lock();
    if (!guard) return guard.take_error();
    auto dir = (*store)->meeting_dir(*user, id);
    if (!dir) return dir.take_error();
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return common::Error(codes::IO_ERROR, ec.message());
  }
  (*store)->announce(id);
  (*store)->request_sync();
  return json(nullptr);
}

Answer meeting_set_title(const Call& call) {
  const std::string title = clean_title(call.text("title"));
  // A blank title is no edit. Returning here keeps the stored title and leaves auto_title as it
  // was.
  if (title.empty()) return json(nullptr);
  return edit(call, [&](meetings::Meeting& m) {
    m.title = title;
    // From here on the title counts as the user's own and no longer as a generated one.
    m.auto_title = false;
  });
}

Answer meeting_set_tags(const Call& call) {
  // The cleaned list replaces the stored tags as a whole, so an empty list removes them all.
  const auto tags = clean_tags(call.value("tags").get<std::vector<std::string>>());
  return edit(call, [&](meetings::Meeting& m) { m.tags = tags; });
}

Answer meeting_clear_chat(const Call& call) {
  return edit(call, [](meetings::Meeting& m) { m.chat.clear(); });
}

Answer meeting_set_action_done(const Call& call) {
  const uint64_t index = call.uint("index");
  const bool done = call.flag("done");
  return edit(call, [&](meetings::Meeting& m) {
    // The notes may have been rewritten since the page read them, so the index is tested against
    // the current list. With three items, index 2 is the last that works and index 3 changes
    // nothing.
    if (m.summary && index < m.summary->action_items.size()) m.summary->action_items[index].done = done;
  });
}

Answer meeting_dismiss_speaker_guess(const Call& call) {
  const std::string& speaker = call.text("speakerId");
  return edit(call, [&](meetings::Meeting& m) {
    if (!m.summary) return;
    // Removes every guess for that speaker, and an id without guesses changes nothing.
    std::erase_if(m.summary->speaker_guesses, [&](const auto& guess) { return guess.speaker_id == speaker; });
  });
}

Answer meeting_set_speaker_name(const Call& call) {
  // A blank name becomes empty here, which set_speaker_name takes as a request to clear the name.
  const std::string name = clean_speaker_name(call.text("name"));
  NameChange outcome = NameChange::Renamed;
  auto done = edit(call, [&](meetings::Meeting& m) { outcome = set_speaker_name(m, call.text("speakerId"), name); });
  // A refused merge leaves the meeting unchanged, so update itself succeeds and the refusal has to
  // be carried out through outcome. If update failed, its own error is returned instead.
  if (done && outcome == NameChange::MergeRefused) return common::Error(codes::MERGE_REFUSED, MERGE_REFUSED);
  return done;
}

Answer meeting_delete_audio(const Call& call) {
  auto user = owner(call.app());
  if (!user) return signed_out();
  auto done = delete_audio(call.app(), *user, call.text("id"));
  if (!done) return done.take_error();
  return json(nullptr);
}

Answer meetings_apply_audio_retention(const Call& call) {
  // Nobody signed in means nothing to sweep, and the answer is null either way.
  if (auto user = owner(call.app())) apply_audio_retention(call.app(), *user);
  return json(nullptr);
}

Answer meeting_waveform(const Call& call) {
  auto user = owner(call.app());
  if (!user) return signed_out();
  auto store = store_of(call.app());
  if (!store) return store.take_error();
  auto dir = (*store)->meeting_dir(*user, call.text("id"));
  if (!dir) return dir.take_error();
  auto audio = meetings::recording_file(*dir);
  // A meeting without a recording and one that can't be decoded give the same error, so the page
  // has one case to handle.
  if (!audio) return common::Error(codes::UNREADABLE_AUDIO, UNREADABLE_AUDIO);
  auto levels = meeting_audio::waveform(*audio);
  if (!levels) return common::Error(codes::UNREADABLE_AUDIO, UNREADABLE_AUDIO);
  return json(*levels);
}

Answer meeting_save_audio(const Call& call) {
  auto user = owner(call.app());
  if (!user) return signed_out();
  // The saved flag goes out as it is: false means the user cancelled, which is not a failure.
  auto saved = save_audio(call.app(), call.window(), *user, call.text("id"));
  if (!saved) return saved.take_error();
  return json(*saved);
}

Answer meeting_save_file(const Call& call) {
  // The whole request is passed on, since the content is its raw body and the type and name are in
  // its headers.
  auto saved = save_file(call.app(), call.window(), call.request());
  if (!saved) return saved.take_error();
  return json(*saved);
}

// ---- answer types ----

ipc::Type point() { return ipc::t::record({{"text", ipc::t::text()}, {"refs", ipc::t::list(ipc::t::unsigned_integer())}}); }

// The shape of a meeting's notes, used by meeting_detail, where it is nullable because a meeting
// may have no summary yet.
ipc::Type notes() {
  using namespace ipc;
  return t::record({
      {"title", t::text()},
      {"overview", t::text()},
      {"highlights", t::list(point())},
      {"decisions", t::list(point())},
      {"actionItems", t::list(t::record({{"task", t::text()},
                                          {"owner", t::text()},
                                          {"due", t::text()},
                                          {"refs", t::list(t::unsigned_integer())},
                                          {"done", t::boolean()}}))},
      {"topics", t::list(t::record({{"title", t::text()},
                                    {"points", t::list(t::text())},
                                    {"refs", t::list(t::unsigned_integer())}}))},
      {"openQuestions", t::list(point())},
      {"speakerGuesses", t::list(t::record({{"speakerId", t::text()},
                                            {"name", t::text()},
                                            {"evidence", t::text()},
                                            {"ref", t::nullable(t::unsigned_integer())}}))},
      {"namesHeard", t::list(t::text())},
      {"engine", t::text()},
      {"createdAtMs", t::unsigned_integer()},
  });
}

// A row of the meeting list (meetings::MeetingSummary).
ipc::Type meeting_row() {
  using namespace ipc;
  // Must match what meetings::to_json writes for a row, since meetings_list sends that unchanged.
  return t::record({
      {"id", t::text()},
      {"title", t::text()},
      {"createdAtMs", t::unsigned_integer()},
      {"durationSeconds", t::nullable(t::number())},
      {"status", t::text()},
      {"preview", t::text()},
      {"tags", t::list(t::text())},
      {"people", t::list(t::text())},
  });
}

// The opened meeting: the record, then what the page shows besides it.
ipc::Type meeting_detail() {
  using namespace ipc;
  const Type device = t::record({{"id", t::text()}, {"name", t::text()}});
  // The last five keys are the ones meeting_get adds to the record. It writes them every time,
  // with null where there is nothing to give, so they are nullable or plain and not optional. A
  // key added there needs its line here.
  return t::record({
      {"id", t::text()},
      {"title", t::text()},
      {"createdAtMs", t::unsigned_integer()},
      {"durationSeconds", t::nullable(t::number())},
      {"source", t::text()},
      {"sourceUrl", t::optional(t::text())},
      {"sourceChannel", t::optional(t::text())},
      {"sourceDescription", t::optional(t::text())},
      {"engine", t::text()},
      {"summaryEngine", t::nullable(t::text())},
      {"status", t::text()},
      {"statusMessage", t::nullable(t::text())},
      {"speakers", t::list(t::record({{"id", t::text()}, {"name", t::nullable(t::text())}}))},
      {"turns", t::list(t::record({{"speakerId", t::text()},
                                   {"start", t::number()},
                                   {"end", t::number()},
                                   {"text", t::nullable(t::text())}}))},
      {"autoTitle", t::boolean()},
      {"summary", t::nullable(notes())},
      {"chat", t::list(t::record({{"role", t::text()}, {"content", t::text()}, {"atMs", t::unsigned_integer()}}))},
      {"tags", t::list(t::text())},
      {"updatedAtMs", t::unsigned_integer()},
      {"audioDevice", t::optional(device)},
      {"audioPath", t::nullable(t::text())},
      {"audioBytes", t::nullable(t::unsigned_integer())},
      {"summarizing", t::boolean()},
      {"summaryError", t::nullable(t::text())},
      {"audioElsewhere", t::nullable(t::text())},
  });
}

}  // namespace

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  // on_blocking_pool has two overloads, and the parameter type of these two helpers picks one, so
  // a body's function name can be passed as it is.
  auto ordered = [](OrderedBody body) { return on_blocking_pool(std::move(body)); };
  auto plain = [](Body body) { return on_blocking_pool(std::move(body)); };
  // Each row gives the name, the parameters, the body and the answer type. The argument names must
  // be the ones the body reads: meeting_set_speaker_name reads "speakerId" and "name", so its row
  // declares both. Bodies that answer json(nullptr) are declared t::null().
  return {
      {"meetings_list", {app}, ordered(meetings_list), t::list(meeting_row()), {"tray-popover"}},
      {"meeting_get", {app, id}, ordered(meeting_get), meeting_detail()},
      {"meeting_delete", {app, id}, plain(meeting_delete), t::null()},
      {"meeting_delete_audio", {app, id}, plain(meeting_delete_audio), t::null()},
      {"meeting_set_title", {app, id, arg("title", t::text())}, plain(meeting_set_title), t::null()},
      {"meeting_set_tags", {app, id, arg("tags", t::list(t::text()))}, plain(meeting_set_tags), t::null()},
      {"meeting_set_action_done", {app, id, arg("index", t::unsigned_integer()), arg("done", t::boolean())},
       plain(meeting_set_action_done), t::null()},
      {"meeting_set_speaker_name", {app, id, arg("speakerId", t::text()), arg("name", t::text())},
       plain(meeting_set_speaker_name), t::null(), {"recorder"}},
      {"meeting_dismiss_speaker_guess", {app, id, arg("speakerId", t::text())}, plain(meeting_dismiss_speaker_guess),
       t::null()},
      {"meeting_clear_chat", {app, id}, plain(meeting_clear_chat), t::null()},
      {"meetings_apply_audio_retention", {app}, plain(meetings_apply_audio_retention), t::null()},
      {"meeting_waveform", {app, id}, plain(meeting_waveform), t::list(t::unsigned_integer())},
      {"meeting_save_audio", {app, window, id}, plain(meeting_save_audio), t::boolean()},
      {"meeting_save_file", {app, window, request}, plain(meeting_save_file), t::boolean()},
  };
}

}  // namespace meeting_library::commands
