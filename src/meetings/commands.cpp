/*
 * Gives the dispatcher the meeting library's command table, together with the reply shapes the
 * table refers to. A command comes in by its row in rows(), which ties a name and its parameters
 * to one of the bodies here and to a reply type. The bodies keep no state and take all they need
 * from the call; apart from one early test in meeting_save_file they answer through
 * ipc::not_available_yet. The two type builders describe what a page receives, so they have to
 * agree with what the record writers in record.cpp produce.
 */
#include "meetings/commands.h"

namespace meetings::commands {

ipc::Answer meeting_save_file(const ipc::Call& call) {
  // This command's input is the raw body, so a call without one is refused first and gets its own
  // failure code instead of the general answer below.
  if (!call.request().raw) return common::Error("not_a_file", "Couldn't make the file.");
  // Checking the body and headers, the save dialog and the write come with the meeting library.
  return ipc::not_available_yet(call);
}

using ipc::Answer;
using ipc::Call;
using ipc::not_available_yet;

// These bodies share the signature that a row stores, which is why rows() can name them directly
// without wrappers.
Answer meetings_list(const Call& call) { return not_available_yet(call); }
Answer meeting_get(const Call& call) { return not_available_yet(call); }
Answer meeting_delete(const Call& call) { return not_available_yet(call); }
Answer meeting_delete_audio(const Call& call) { return not_available_yet(call); }
Answer meeting_set_title(const Call& call) { return not_available_yet(call); }
Answer meeting_set_tags(const Call& call) { return not_available_yet(call); }
Answer meeting_set_action_done(const Call& call) { return not_available_yet(call); }
Answer meeting_set_speaker_name(const Call& call) { return not_available_yet(call); }
Answer meeting_dismiss_speaker_guess(const Call& call) { return not_available_yet(call); }
Answer meeting_clear_chat(const Call& call) { return not_available_yet(call); }
Answer meetings_apply_audio_retention(const Call& call) { return not_available_yet(call); }
Answer meeting_waveform(const Call& call) { return not_available_yet(call); }
Answer meeting_save_audio(const Call& call) { return not_available_yet(call); }

// No key here is t::optional, so a reply carries all eight even when there is nothing to tell;
// only "durationSeconds" may be null. "preview" and "people" aren't keys of the stored record (the
// Meeting table in record.cpp), so they have to be worked out for each row.
ipc::Type summary_row_type() {
  using namespace ipc;
  return t::record({{"id", t::text()},
                    {"title", t::text()},
                    {"createdAtMs", t::unsigned_integer()},
                    {"durationSeconds", t::nullable(t::number())},
                    {"status", t::text()},
                    {"preview", t::text()},
                    {"tags", t::list(t::text())},
                    {"people", t::list(t::text())}});
}

// The keys up to "audioDevice" repeat the Meeting table of record.cpp in the same order; a field
// added, renamed or removed there needs the same change here. The two wrappers mirror that table's
// presence rules: t::optional marks the four keys a writer leaves out while they hold nothing,
// t::nullable those that are written with null instead.
ipc::Type detail_type() {
  using namespace ipc;
  const Type refs = t::list(t::unsigned_integer());
  // One shape serves three lists: highlights, decisions and open questions.
  const Type point = t::record({{"text", t::text()}, {"refs", refs}});
  // The notes as a whole may be null (see "summary" below), but inside them no key is optional:
  // the reader fills in what a stored record lacks and the writer puts it out again. An action
  // item stored without "done", for example, reaches the page with "done": false.
  const Type notes = t::record({{"title", t::text()},
                                {"overview", t::text()},
                                {"highlights", t::list(point)},
                                {"decisions", t::list(point)},
                                {"actionItems", t::list(t::record({{"task", t::text()},
                                                                   {"owner", t::text()},
                                                                   {"due", t::text()},
                                                                   {"refs", refs},
                                                                   {"done", t::boolean()}}))},
                                {"topics", t::list(t::record({{"title", t::text()},
                                                              {"points", t::list(t::text())},
                                                              {"refs", refs}}))},
                                {"openQuestions", t::list(point)},
                                {"speakerGuesses", t::list(t::record({{"speakerId", t::text()},
                                                                      {"name", t::text()},
                                                                      {"evidence", t::text()},
                                                                      {"ref", t::nullable(t::unsigned_integer())}}))},
                                {"namesHeard", t::list(t::text())},
                                {"engine", t::text()},
                                {"createdAtMs", t::unsigned_integer()}});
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
      {"summary", t::nullable(notes)},
      {"chat", t::list(t::record({{"role", t::text()}, {"content", t::text()}, {"atMs", t::unsigned_integer()}}))},
      {"tags", t::list(t::text())},
      {"updatedAtMs", t::unsigned_integer()},
      {"audioDevice", t::optional(t::record({{"id", t::text()}, {"name", t::text()}}))},
      {"audioPath", t::nullable(t::text())},
      {"audioBytes", t::nullable(t::unsigned_integer())},
      {"summarizing", t::boolean()},
      {"summaryError", t::nullable(t::text())},
      {"audioElsewhere", t::nullable(t::text())},
  });
}

// A row holds the name, how the command runs, its parameters, its body and its reply type; two
// rows end with one more list of names. Names in arg() are the keys a caller passes, so
// "speakerId" must stay spelled as it is in the detail type. Commands that only change something
// reply t::null().
std::vector<ipc::Command> rows() {
  using namespace ipc;
  // A structured binding has to name every member of RowParams, in its order, so `state` and
  // `window` stand here although no row below takes them.
  const auto [app, state, window, request, id] = RowParams{};
  return {
      {"meetings_list", Run::Sync, {app}, meetings_list, t::list(summary_row_type()), {"tray-popover"}},
      {"meeting_get", Run::Sync, {app, id}, meeting_get, detail_type()},
      {"meeting_delete", Run::Sync, {app, id}, meeting_delete, t::null()},
      {"meeting_delete_audio", Run::Sync, {app, id}, meeting_delete_audio, t::null()},
      {"meeting_set_title", Run::Sync, {app, id, arg("title", t::text())}, meeting_set_title, t::null()},
      {"meeting_set_tags", Run::Sync, {app, id, arg("tags", t::list(t::text()))}, meeting_set_tags, t::null()},
      {"meeting_set_action_done", Run::Sync,
       {app, id, arg("index", t::unsigned_integer()), arg("done", t::boolean())},
       meeting_set_action_done, t::null()},
      {"meeting_set_speaker_name", Run::Sync, {app, id, arg("speakerId", t::text()), arg("name", t::text())},
       meeting_set_speaker_name, t::null(), {"recorder"}},
      {"meeting_dismiss_speaker_guess", Run::Sync, {app, id, arg("speakerId", t::text())},
       meeting_dismiss_speaker_guess, t::null()},
      {"meeting_clear_chat", Run::Sync, {app, id}, meeting_clear_chat, t::null()},
      {"meetings_apply_audio_retention", Run::Sync, {app}, meetings_apply_audio_retention, t::null()},
      {"meeting_waveform", Run::Async, {app, id}, meeting_waveform, t::list(t::number())},
      {"meeting_save_audio", Run::Async, {app, id}, meeting_save_audio, t::boolean()},
      {"meeting_save_file", Run::Async, {app, request}, meeting_save_file, t::boolean()},
  };
}

}  // namespace meetings::commands
