/*
 * Answers a question about a meeting and adds the exchange to its chat. ask() settles the user,
 * the question and the transcript before a model is called, passes recent chat messages along as
 * history, and gets the answer from the cloud or the device. Question and answer are stored
 * together at the end, so a failure before that returns its error with nothing added.
 */
#include "meeting_notes/questions.h"

#include <string>

#include "account/gateway_port.h"
#include "host/app.h"
#include "meeting_notes/cloud_meetings.h"
#include "meeting_notes/codes.h"
#include "meeting_notes/local_model.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meeting_notes/summary_job.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace meeting_notes {

common::Status ask(host::App& app, std::string_view meeting_id, std::string_view question) {
  auto user = account::gateway_user(app);
  if (!user || user->empty()) return common::Error(codes::SIGNED_OUT, std::string(meetings::SIGN_IN_TO_USE_MEETINGS));
  const std::string owner = *user;
  const std::string asked(text::unicode::first_chars(text::unicode::trim(question), QUESTION_CHARS));
  // A blank question counts as success and changes nothing, but only for a signed-in user.
  if (asked.empty()) return common::ok_status();

  auto state = app.state<MeetingNotesState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!state || !store) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  auto meeting = read_meeting(app, owner, meeting_id);
  if (!meeting) return meeting.take_error();
  if (!has_transcript(*meeting)) return common::Error(codes::NO_TRANSCRIPT, std::string(NO_TRANSCRIPT_TO_ASK));

  nlohmann::json history = nlohmann::json::array();
  const auto& chat = meeting->chat;
  // Starts at the last HISTORY_MESSAGES entries; the comparison keeps the unsigned subtraction
  // from wrapping when the chat is shorter.
  for (std::size_t i = chat.size() > HISTORY_MESSAGES ? chat.size() - HISTORY_MESSAGES : 0; i < chat.size(); ++i) {
    history.push_back({{"role", chat[i].role}, {"content", chat[i].content}});
  }

  common::Result<std::string> answer = std::string();
  if (meetings::summarizes_in_cloud(*meeting)) {
    answer = cloud_answer(app, owner, *meeting, asked, history, state->notes.ask_budget,
                          [&state] { return state->work.stopping(); });
    // The answer is stored only for the user who is still signed in.
    if (answer && account::gateway_user(app) != owner) {
      answer = common::Error(codes::SIGNED_OUT, std::string(SIGN_IN_AGAIN_FOR_CLOUD));
    }
  } else {
    answer = local_answer(app, *state, *meeting, asked, history);
  }
  if (!answer) return answer.take_error();

  const uint64_t at = store->now_ms();
  // Appends to the meeting the store hands in, not to the one read before the model was asked.
  // Both messages carry the same time, so their order in the list tells them apart.
  auto saved = store->update(owner, meeting_id, [&](meetings::Meeting& m) {
    m.chat.push_back({"user", asked, at});
    m.chat.push_back({"assistant", *answer, at});
  });
  if (!saved) return saved.take_error();
  return common::ok_status();
}

}  // namespace meeting_notes
