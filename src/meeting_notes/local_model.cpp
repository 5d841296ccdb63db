/*
 * Runs a meeting's transcript through the on-device text model. local_summary sends one request
 * per chunk, parses each reply into notes, and joins several parts with a last request for a
 * shared title and overview. local_answer picks matching lines and asks one question about them.
 * Both send through complete, which waits for dictation first and passes on the signal that work
 * is stopping. local_answer holds and readies the engine itself, while local_summary just checks
 * it, so its caller must have done that.
 */
#include "meeting_notes/local_model.h"

#include <thread>

#include "common/strict_json.h"
#include "dictation/activity_port.h"
#include "engine/meetings.h"
#include "host/app.h"
#include "meeting_notes/codes.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meeting_notes/model_prompts.h"
#include "meeting_notes/normalize.h"
#include "platform/desktop.h"
#include "platform/time_limit.h"

namespace meeting_notes {
namespace {

using nlohmann::json;

json message(std::string_view role, std::string content) {
  return {{"role", std::string(role)}, {"content", std::move(content)}};
}

// The abandoned callback holds state by reference, so state must outlive the request.
common::Result<std::string> complete(host::App& app, const MeetingNotesState& state, const json& messages,
                                     const std::optional<json>& schema, uint32_t max_tokens) {
  wait_for_dictation(app, state);
  return engine::complete_text(app, messages, schema, max_tokens,
                               {.abandoned = [&state] { return state.work.stopping(); }});
}

}  // namespace

std::optional<std::string> local_unavailable(host::App& app) {
  switch (engine::text_work(app)) {
    case engine::TextWork::Ready: return std::nullopt;
    case engine::TextWork::NotRunning: return std::string(LOCAL_NOT_RUNNING);
    case engine::TextWork::TranscribesOnly: return std::string(LOCAL_ONLY_TRANSCRIBES);
  }
  // Reached when text_work returns a value outside the three cases; it counts as not running.
  return std::string(LOCAL_NOT_RUNNING);
}

void wait_for_dictation(host::App& app, const MeetingNotesState& state) {
  const auto& options = state.notes;
  auto busy = [&] { return options.dictation_busy ? options.dictation_busy(app) : dictation::in_progress(app); };
  // On the App's clock or in real time, whichever runs out first.
  const platform::TimeLimit limit(&app.desktop().clock(), options.dictation_wait);
  // How the wait ended is not reported: after a timeout, complete sends its request even with a
  // dictation still going.
  while (busy() && !state.work.stopping() && !limit.passed()) {
    std::this_thread::sleep_for(options.dictation_poll);
  }
}

common::Result<meetings::Summary> local_summary(host::App& app, const MeetingNotesState& state,
                                                const meetings::Meeting& meeting) {
  if (auto why = local_unavailable(app)) return common::Error(codes::LOCAL_UNAVAILABLE, *why);
  const bool speakerless = without_distinct_speakers(meeting);
  const std::vector<std::string> parts = chunks(transcript_lines(meeting, speakerless), CHUNK_BYTES);
  // The prompt depends on the number of parts, so the chunks must be cut first.
  const std::string system = notes_system_prompt(meeting, parts.size());
  const json schema = summary_schema();

  std::vector<meetings::Summary> notes;
  for (std::size_t k = 1; k <= parts.size(); ++k) {
    const json messages = {message("system", system),
                           message("user", part_user_prompt(meeting, parts[k - 1], k, parts.size()))};
    auto reply = complete(app, state, messages, schema, PART_TOKENS);
    if (!reply) return reply.take_error();
    // Cleaned before parsing, since an invisible mark such as U+FEFF between tokens is not valid
    // JSON.
    auto part = meetings::read_text<meetings::Summary>(clean_model_text(*reply));
    if (!part) return common::Error(codes::UNREADABLE_NOTES, std::string(UNREADABLE_LOCAL_NOTES));
    notes.push_back(std::move(*part));
  }
  // A single part needs no combining: its title and overview already cover the whole transcript.
  if (notes.size() == 1) return std::move(notes.front());

  const json messages = {message("system", std::string(COMBINE_SYSTEM_PROMPT)), message("user", combine_notes(notes))};
  auto reply = complete(app, state, messages, combine_schema(), COMBINE_TOKENS);
  if (!reply) return reply.take_error();
  // Stays null when the reply can't be parsed, and merge_parts then takes part 1's title and
  // overview. A failed request, by contrast, ends the summary.
  json combined = nullptr;
  if (auto parsed = common::strict_json::parse(clean_model_text(*reply))) combined = std::move(*parsed);
  return merge_parts(notes, combined);
}

common::Result<std::string> local_answer(host::App& app, const MeetingNotesState& state,
                                         const meetings::Meeting& meeting, std::string_view question,
                                         const json& history) {
  // The engine stays up for this answer and may stop once it is in.
  engine::MeetingUse use(app);
  if (auto ready = engine::ensure_for_meetings(app); !ready) return ready.take_error();
  // An engine that came up may still have an option that only transcribes, so readiness alone is
  // not enough.
  if (auto why = local_unavailable(app)) return common::Error(codes::LOCAL_UNAVAILABLE, *why);
  const auto lines = transcript_lines(meeting, without_distinct_speakers(meeting));
  const std::string excerpt = relevant_lines(lines, question, EXCERPT_BYTES);
  json messages = json::array({message("system", answer_system_prompt(meeting, excerpt))});
  // The size test keeps the unsigned subtraction from wrapping on short histories. With 5
  // messages, from is 3, so messages 3 and 4 go along.
  const std::size_t from = history.size() > 2 ? history.size() - 2 : 0;
  for (std::size_t i = from; i < history.size(); ++i) messages.push_back(history[i]);
  messages.push_back(message("user", std::string(question)));
  auto reply = complete(app, state, messages, std::nullopt, ANSWER_TOKENS);
  if (!reply) return reply.take_error();
  return clean_model_text(*reply);
}

}  // namespace meeting_notes
