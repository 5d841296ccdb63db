// Questions about a meeting (`meeting_ask`): answered in the cloud when the
// meeting's notes are made there, else by the on-device model, and kept in
// the meeting's chat as a question and its answer with one time.
//
//   auto done = meeting_notes::ask(app, meeting_id, "Who owns the launch?");
//   if (!done) show(done.error().message);   // nothing was stored
//
// The question is trimmed and cut to 600 characters; a blank one is done at
// once with nothing stored. The last 8 messages of the chat go along as
// history (the on-device model gets the last 2). Like the notes, the cloud
// call is made only on the asking user's own gateway configuration, and the
// answer is stored only while that user is still signed in.
//
// Blocking (the cloud or the model): call on the blocking pool.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace host {
class App;
}

namespace meeting_notes {

inline constexpr std::string_view NO_TRANSCRIPT_TO_ASK = "There's no transcript to ask about yet.";
inline constexpr std::size_t QUESTION_CHARS = 600;
inline constexpr std::size_t HISTORY_MESSAGES = 8;

common::Status ask(host::App& app, std::string_view meeting_id, std::string_view question);

}  // namespace meeting_notes
