// Meeting notes and answers written by the on-device text model: the notes
// in parts of at most 9,000 bytes of transcript with one combine request
// after several, and an answer from the lines that best match a question.
// Every request waits first while a dictation is under way (bounded, see
// NotesOptions), and goes out one after the other.
//
//   engine::MeetingUse use(app);
//   if (auto st = engine::ensure_for_meetings(app); !st) return st.error();
//   auto notes = meeting_notes::local_summary(app, state, meeting);      // then normalised by the job
//   auto answer = meeting_notes::local_answer(app, state, meeting, "Who owns the launch?", history);
//
// Blocking: call on the blocking pool. The App's exit (NotesWork::stopping)
// gives up the request that runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/record.h"

namespace host {
class App;
}

namespace meeting_notes {

struct MeetingNotesState;

inline constexpr std::string_view LOCAL_NOT_RUNNING = "Local AI isn't running. Try again, or open Zoviririz to check it.";
inline constexpr std::string_view LOCAL_ONLY_TRANSCRIBES =
    "Your Zoviririz option only transcribes. Choose Natural or Polished in Zoviririz to write summaries on this "
    "computer.";
inline constexpr std::string_view UNREADABLE_LOCAL_NOTES =
    "The local model returned notes Sorvane couldn't read. Try again.";

// The most tokens a part's notes, the combine request and an answer may take.
inline constexpr uint32_t PART_TOKENS = 3000;
inline constexpr uint32_t COMBINE_TOKENS = 800;
inline constexpr uint32_t ANSWER_TOKENS = 800;

// Nothing when the engine is ready with an option that writes text; else the
// sentence why not.
std::optional<std::string> local_unavailable(host::App& app);

// Returns once no dictation is under way, the wait's bound passed, or the
// App is exiting.
void wait_for_dictation(host::App& app, const MeetingNotesState& state);

// The notes of the meeting (not yet normalised). The first failure ends
// them: the engine's sentence, the completion's, or UNREADABLE_LOCAL_NOTES.
common::Result<meetings::Summary> local_summary(host::App& app, const MeetingNotesState& state,
                                                const meetings::Meeting& meeting);

// An answer to `question` with the last two `history` messages for context.
// Holds a meeting use of the engine and makes it ready first.
common::Result<std::string> local_answer(host::App& app, const MeetingNotesState& state,
                                         const meetings::Meeting& meeting, std::string_view question,
                                         const nlohmann::json& history);

}  // namespace meeting_notes
